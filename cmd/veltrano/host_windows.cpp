/*
 * Turns console control events into one Windows event object that the waiting thread blocks on,
 * and rebuilds the arguments in UTF-8 from the wide command line.
 */
#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include "cmd/veltrano/host.h"
#include "internal/base/utf8.h"

namespace veltrano::cli {
namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  if (stopEvent != nullptr) SetEvent(stopEvent);
  return TRUE;
}

}  // namespace

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(utf8::Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

void CatchStopRequests() {
  if (stopEvent != nullptr) return;
  // Manual reset: once set, the event stays set, so a stop request that comes before
  // WaitForStopRequest still ends that wait at once.
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WaitForStopRequest() {
  if (stopEvent == nullptr) CatchStopRequests();
  WaitForSingleObject(stopEvent, INFINITE);
}

void TuneAllocator() {}

}  // namespace veltrano::cli
