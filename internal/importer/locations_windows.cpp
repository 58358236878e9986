#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "internal/base/utf8.h"
#include "internal/importer/locations.h"
#include "internal/proc/env.h"
#include "internal/proc/wincmd.h"

namespace veltrano::importer {

namespace {

using utf8::Narrow;
using utf8::Widen;

// A string value of a registry key, or empty; every error counts as absent.
std::string RegistryText(HKEY root, const wchar_t* path, const wchar_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring out;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    out.resize(bytes / sizeof(wchar_t) + 1);
    DWORD got = static_cast<DWORD>(out.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(out.data()),
                         &got) == ERROR_SUCCESS) {
      out.resize(got / sizeof(wchar_t));
    } else {
      out.clear();
    }
  }
  RegCloseKey(key);
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  return Narrow(out);
}

Error WindowsError(const char* what) {
  return Errorf("{}: {}", what, std::system_category().message(static_cast<int>(GetLastError())));
}

// One run of PowerShell, shared by the caller and the task that reads its
// output; whoever finishes last closes the handles.
struct startAppsRun {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  std::string output;
  Status status;
  PROCESS_INFORMATION pi{};
  HANDLE readEnd = nullptr;
  ~startAppsRun() {
    if (readEnd != nullptr) CloseHandle(readEnd);
    if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
  }
};

}  // namespace

Result<std::string> StartApps() {
  constexpr auto kLimit = std::chrono::seconds(30);
  const std::string command =
      "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-StartApps | Select-Object "
      "Name,AppID | ConvertTo-Json -Compress";
  std::wstring line = Widen(proc::WindowsCommandLine(
      "powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", command}));

  auto run = std::make_shared<startAppsRun>();
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&run->readEnd, &writeEnd, &sa, 0)) return WindowsError("CreatePipe");
  SetHandleInformation(run->readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &run->pi);
  CloseHandle(writeEnd);
  if (!started) return WindowsError("cannot start powershell.exe");

  std::thread([run] {
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(run->readEnd, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    WaitForSingleObject(run->pi.hProcess, INFINITE);
    DWORD code = 0;
    Status status;
    if (!GetExitCodeProcess(run->pi.hProcess, &code)) {
      status = WindowsError("GetExitCodeProcess");
    } else if (code != 0) {
      status = Errorf("powershell.exe exited with status {}", code);
    }
    std::lock_guard lock(run->mu);
    run->output = std::move(out);
    run->status = std::move(status);
    run->finished = true;
    run->done.notify_all();
  }).detach();

  std::unique_lock lock(run->mu);
  if (!run->done.wait_for(lock, kLimit, [&] { return run->finished; })) {
    // The task ends once the killed process has closed its end of the pipe.
    TerminateProcess(run->pi.hProcess, 1);
    return Error("Get-StartApps timed out");
  }
  if (!run->status.ok()) return run->status.error();
  return run->output;
}

std::vector<std::string> StartMenuDirs() {
  return startMenuDirsFrom(proc::Env("APPDATA"), proc::Env("ProgramData"));
}

std::string SteamRoot() {
  struct place {
    HKEY root;
    const wchar_t* path;
    const wchar_t* value;
  };
  const place places[] = {
      {HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", L"InstallPath"},
  };
  for (const auto& p : places) {
    const std::string v = RegistryText(p.root, p.path, p.value);
    if (!v.empty()) return cleanWindowsPath(v);
  }
  const std::string programs = proc::Env("ProgramFiles(x86)");
  if (programs.empty()) return {};
  const std::string fallback = cleanWindowsPath(programs + "\\Steam");
  std::error_code ec;
  const std::u8string u(fallback.begin(), fallback.end());
  if (std::filesystem::is_directory(std::filesystem::path(u), ec)) return fallback;
  return {};
}

std::string EpicManifestDir() { return epicManifestDirFrom(proc::Env("ProgramData")); }

std::vector<std::string> LaunchBoxCandidates() {
  return launchBoxCandidatesWindows(proc::Env("USERPROFILE"));
}

}  // namespace veltrano::importer
