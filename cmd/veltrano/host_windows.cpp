/*
 * Serves the entry point through Win32 calls. Console control events arrive on a separate thread,
 * whose handler signals one shared event that the waiting thread sleeps on; arguments go from
 * UTF-16 to UTF-8.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <cwchar>

#include "cmd/veltrano/host.h"

namespace veltrano::cli {
namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  if (stopEvent != nullptr) SetEvent(stopEvent);
  return TRUE;
}

std::string Narrow(const wchar_t* s) {
  int len = static_cast<int>(wcslen(s));
  if (len == 0) return std::string();
  // Only measures: given an explicit length, the count leaves out the terminator, so a lone "é"
  // yields n = 2 and the second call fills exactly that.
  int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

void CatchStopRequests() {
  if (stopEvent != nullptr) return;
  // Manual reset keeps the event signalled, so a stop caught before the wait begins still ends it
  // at once.
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WaitForStopRequest() {
  if (stopEvent == nullptr) CatchStopRequests();
  WaitForSingleObject(stopEvent, INFINITE);
}

void TuneAllocator() {}

}  // namespace veltrano::cli
