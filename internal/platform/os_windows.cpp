// The Windows backend: shell execution and process creation for launching and
// commands, a process snapshot, SendInput for the keyboard and the session and
// power calls. Everything that can be decided without Windows (command lines,
// input records, batching, environment references) lives in the portable
// files and is tested everywhere; this file only makes the calls.
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/platform/input/winput.h"
#include "internal/platform/os.h"
#include "internal/proc/wincmd.h"

#include <windows.h>
// windows.h first: these depend on it.
#include <powrprof.h>
#include <shellapi.h>
#include <tlhelp32.h>

namespace veltrano::platform {

// sendInputs copies the portable records into INPUT byte for byte, so size and field offsets must
// agree. A mismatch has to stop the build, because at run time it would inject wrong keys.
static_assert(sizeof(INPUT) == sizeof(input), "input must have the size of INPUT");
static_assert(sizeof(KEYBDINPUT) == sizeof(keybdInput), "keybdInput must match KEYBDINPUT");
static_assert(offsetof(INPUT, ki) == offsetof(input, ki),
              "the union must start where INPUT's does");
static_assert(offsetof(KEYBDINPUT, dwExtraInfo) == offsetof(keybdInput, dwExtraInfo));

namespace {

constexpr auto kTextPause = std::chrono::milliseconds(2);
constexpr auto kTapPause = std::chrono::milliseconds(4);
// SetSuspendState refuses at once (sleep disabled, not supported on this
// machine) and otherwise returns only after the PC has woken again; the caller
// is answered once this has passed without a refusal.
constexpr auto kSleepReport = std::chrono::milliseconds(1000);

// The system's message for a Windows error code.
std::string winErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = utf8::Narrow({buf, n});
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = fmt::format("Windows error {}", code);
  return text;
}

// Must be called straight after the failed call, since another Windows call in between may
// overwrite the thread's last error.
Error lastError() { return Error(winErrorText(GetLastError())); }

// Sleeping needs the shutdown privilege, which an ordinary user holds but
// which a process must switch on first.
Status enableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return lastError();
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  DWORD err = ERROR_SUCCESS;
  // SE_SHUTDOWN_NAME, spelled wide: the program is built without UNICODE.
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid)) {
    err = GetLastError();
  } else {
    // Succeeds also when the account lacks the privilege, and says so through
    // the last error.
    AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    // Read before CloseHandle, which could replace it. It is needed even when the call succeeds,
    // because ERROR_NOT_ALL_ASSIGNED is reported only this way.
    err = GetLastError();
  }
  CloseHandle(token);
  if (err == ERROR_NOT_ALL_ASSIGNED)
    return Error("this Windows account may not shut down or sleep the PC");
  if (err != ERROR_SUCCESS) return Error(winErrorText(err));
  return OK();
}

// For optional arguments: CreateProcessW takes a null program as "read it from the command line"
// and a null folder as "use the caller's current folder".
const wchar_t* orNull(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }

bool isFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so a missing path is
  // tested for first.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The full path of a program on the search path, or in the system folder.
// The current folder is never searched, so a file dropped there cannot stand
// in for the shell.
std::wstring findOnPath(const std::wstring& name) {
  // Asked with no buffer, the call answers the length including the NUL; the second call answers
  // it without, so the resize also cuts the terminator off.
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  if (n > 0) path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  std::size_t pos = 0;
  // With <= an empty PATH still makes one pass, over an empty entry that is skipped. pos then
  // stands one past the end, which finishes the loop.
  while (pos <= path.size()) {
    auto end = path.find(L';', pos);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(pos, end - pos);
    pos = end + 1;
    // An entry may be quoted, as in "C:\b c"; the quotes are not part of the folder name and would
    // make the file test fail.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (isFile(dir + name)) return dir + name;
  }
  wchar_t sys[MAX_PATH];
  const UINT len = GetSystemDirectoryW(sys, MAX_PATH);
  // On success len is the length without the NUL. A buffer that is too small gives the needed size
  // instead, so len must stay below MAX_PATH before sys is read.
  if (len > 0 && len < MAX_PATH) {
    std::wstring candidate = std::wstring(sys, len) + L"\\" + name;
    if (isFile(candidate)) return candidate;
  }
  // An empty result means not found; callers must check it, because orNull would turn it into a
  // null program name.
  return {};
}

// Whoever receives this owns the process handle and must close it. Closing does not end the
// process.
struct started {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// Creates a process from a raw command line; `app` is the resolved program.
Result<started> createProcess(const std::wstring& app, const std::string& commandLine,
                              const std::string& folder, bool hidden) {
  std::wstring cl = utf8::Widen(commandLine);
  const std::wstring dir = utf8::Widen(folder);
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  DWORD flags = 0;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  if (!CreateProcessW(orNull(app), cl.data(), nullptr, nullptr, FALSE, flags, nullptr, orNull(dir),
                      &si, &pi))
    return lastError();
  CloseHandle(pi.hThread);
  return started{pi.hProcess, pi.dwProcessId};
}

// Writes a batch file with these bytes to the temporary folder under a new
// name and answers its path. The caller deletes it after the run.
Result<std::wstring> writeBatchFile(const std::string& bytes) {
  wchar_t tmp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  if (n == 0 || n > MAX_PATH) return lastError().Wrap("no temporary folder for the script: ");
  std::random_device rd;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring path =
        std::wstring(tmp, n) + utf8::Widen(fmt::format("veltrano-{:08x}{:08x}.cmd", rd(), rd()));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return lastError().Wrap(fmt::format("cannot write the script to {}: ", utf8::Narrow(path.c_str())));
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    const DWORD code = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok) {
      DeleteFileW(path.c_str());
      return Errorf("cannot write the script to {}: {}", utf8::Narrow(path.c_str()), winErrorText(code));
    }
    return path;
  }
  return Error("cannot write the script: no free file name in the temporary folder");
}

// Starts a program by name and leaves it running on its own.
Status startProgram(const std::string& name, const std::vector<std::string>& args) {
  const std::wstring app = findOnPath(utf8::Widen(name));
  if (app.empty()) return Errorf("cannot start {}: it was not found on the search path", name);
  auto p = createProcess(app, proc::WindowsCommandLine(name, args), "", true);
  if (!p.ok()) return p.error().Wrap(fmt::format("cannot start {}: ", name));
  CloseHandle(p->process);
  return OK();
}

// Handed to comboInputs, tapInputs and textBatches as a callback, which keeps this Windows call
// out of the code that builds the records.
std::uint16_t scanOf(std::uint16_t vk) {
  return static_cast<std::uint16_t>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
}

Status sendInputs(const std::vector<input>& records) {
  if (records.empty()) return OK();
  std::vector<INPUT> raw(records.size());
  std::memcpy(raw.data(), records.data(), records.size() * sizeof(INPUT));
  // Returns how many records were inserted. Fewer than asked counts as failure, though the first
  // ones may already have taken effect.
  const UINT sent = SendInput(static_cast<UINT>(raw.size()), raw.data(), kInputSize);
  if (sent != raw.size())
    return Errorf(
        "SendInput blocked ({}) \u2014 Windows ignores injected keys when an elevated (admin) "
        "window has focus",
        winErrorText(GetLastError()));
  return OK();
}

}  // namespace

// Empty, but it must be complete before the constructor and destructor below, which create and
// destroy it.
struct OS::Impl {};

Status shellExecute(const std::string& file, const std::string& params, const std::string& folder) {
  const std::wstring f = utf8::Widen(file), p = utf8::Widen(params), d = utf8::Widen(folder);
  const HINSTANCE r =
      ShellExecuteW(nullptr, L"open", f.c_str(), orNull(p), orNull(d), SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(r) > 32) return OK();
  return lastError();
}

OS::OS() : OS(Options{}) {}
OS::OS(Options options) : opt_(std::move(options)), impl_(std::make_unique<Impl>()) {}
OS::~OS() = default;

Status OS::Launch(const std::string& target, const std::string& args, const std::string& dir) {
  const std::string expanded = proc::ExpandPercent(target);
  if (proc::IsShellLocation(expanded)) return shellExecute("explorer.exe", expanded, "");
  const std::string folder = proc::LaunchFolder(expanded, dir, isFile(utf8::Widen(expanded)));
  logf("launch " + expanded);
  return shellExecute(expanded, args, folder);
}

// The URL goes to the shell without expandPercent, unlike a path in OpenPath, so an escape such as
// %20 is left as it is.
Status OS::OpenURL(const std::string& url) {
  logf("open url " + url);
  return shellExecute(url, "", "");
}

Status OS::OpenPath(const std::string& path) {
  return shellExecute(proc::ExpandPercent(path), "", "");
}

Status OS::OpenBrowser(const std::string& url) { return shellExecute(url, "", ""); }

Status OS::RunCommand(const std::string& shell, const std::string& script, const std::string& dir,
                      bool hidden) {
  if (auto mac = proc::MacOnlyShell(shell)) return *mac;
  const bool ps = shell == "powershell";
  const std::string exe = ps ? "powershell.exe" : "cmd.exe";
  const std::wstring app = findOnPath(utf8::Widen(exe));
  if (app.empty()) return Errorf("cannot start {}: it was not found on the search path", exe);
  // cmd.exe /c would run the first line of a longer script and drop the
  // rest, so such a script runs from a batch file that lives as long as the
  // run.
  std::wstring batch;
  std::string commandLine;
  if (ps) {
    commandLine = proc::PowerShellCommandLine(script);
  } else if (proc::CmdMultiLine(script)) {
    VT_ASSIGN_OR_RETURN(batch, writeBatchFile(proc::CmdBatchFile(script)));
    commandLine = proc::CmdFileCommandLine(utf8::Narrow(batch.c_str()));
  } else {
    commandLine = proc::CmdCommandLine(script);
  }
  auto p = createProcess(app, commandLine, dir, hidden);
  if (!p.ok()) {
    if (!batch.empty()) DeleteFileW(batch.c_str());
    return p.error().Wrap(fmt::format("cannot start {}: ", exe));
  }
  logf(fmt::format("started {} command pid={}", shell, p->pid));
  std::thread([h = p->process, batch] {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    if (!batch.empty()) DeleteFileW(batch.c_str());
  }).detach();
  return OK();
}

Result<int> OS::RunWait(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit, const std::string& folder) {
  const auto start = std::chrono::steady_clock::now();
  const bool hasFolder = program.find_first_of("\\/") != std::string::npos;
  // A job holds the program and everything it starts, so the time limit ends
  // them all.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  const std::wstring app = hasFolder ? utf8::Widen(program) : std::wstring();
  std::wstring cl = utf8::Widen(proc::WindowsCommandLine(program, args));
  const std::wstring dir =
      utf8::Widen(folder.empty() ? std::string(proc::ParentOf(program)) : folder);
  if (!CreateProcessW(orNull(app), cl.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, orNull(dir), &si, &pi)) {
    Error err = lastError().Wrap(fmt::format("cannot start {}: ", Quote(program)));
    if (job) CloseHandle(job);
    return err;
  }
  const bool inJob = job && AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  const auto ms = static_cast<DWORD>(std::max<std::int64_t>(limit.count(), 0));
  const DWORD w = WaitForSingleObject(pi.hProcess, ms);
  DWORD code = 0;
  const bool gotCode = w == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
  const bool late = w == WAIT_TIMEOUT || std::chrono::steady_clock::now() - start >= limit;
  if (late || w != WAIT_OBJECT_0) {
    if (inJob)
      TerminateJobObject(job, 1);
    else
      TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  if (job) CloseHandle(job);
  if (late) {
    const std::string limitText = limit.count() % 1000 == 0
                                      ? fmt::format("{}s", limit.count() / 1000)
                                      : fmt::format("{}ms", limit.count());
    return Context::DeadlineExceeded().Wrap(
        fmt::format("{} did not finish within {}: ",
                    std::string(program.substr(program.find_last_of("\\/") + 1)), limitText));
  }
  if (w != WAIT_OBJECT_0) return lastError().Wrap(fmt::format("waiting for {}: ", Quote(program)));
  if (!gotCode) return -1;
  return static_cast<int>(code);
}

bool OS::ProcessRunning(const std::vector<std::string>& names) {
  std::vector<std::wstring> want;
  for (const auto& n : names) want.push_back(utf8::Widen(n));
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W pe;
  std::memset(&pe, 0, sizeof pe);
  pe.dwSize = sizeof pe;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe)) {
    for (const auto& w : want) {
      if (CompareStringOrdinal(pe.szExeFile, -1, w.c_str(), -1, TRUE) == CSTR_EQUAL) {
        found = true;
        break;
      }
    }
  }
  CloseHandle(snap);
  return found;
}

Status OS::SendCombo(const actions::Combo& combo) { return sendInputs(comboInputs(combo, scanOf)); }

// Stops at the first tap that fails. A count of 0 or less sends nothing and is OK; a single tap
// has no pause.
Status OS::TapKey(std::uint16_t vk, int count) {
  for (int i = 0; i < count; ++i) {
    VT_TRY(sendInputs(tapInputs(vk, scanOf)));
    if (count > 1) std::this_thread::sleep_for(kTapPause);
  }
  return OK();
}

// Batches go out in order, and a failure ends the typing with the earlier batches already sent.
Status OS::TypeText(const std::string& text) {
  for (const auto& batch : textBatches(text, scanOf)) {
    VT_TRY(sendInputs(batch.records));
    if (batch.pauseAfter) std::this_thread::sleep_for(kTextPause);
  }
  return OK();
}

std::string KeyboardReachNotice() { return {}; }

Status OS::System(const std::string& name) {
  logf("system " + name);
  if (name == "lock") {
    if (!LockWorkStation()) return lastError().WithReason("Windows refused to lock");
    return OK();
  }
  if (name == "sleep") {
    if (Status s = enableShutdownPrivilege(); !s.ok())
      return s.error().Wrap("cannot put the PC to sleep: ");
    // The call returns after the machine wakes again, so it runs on a task of
    // its own; a refusal comes back at once.
    auto outcome = std::make_shared<std::promise<DWORD>>();
    std::future<DWORD> refused = outcome->get_future();
    std::thread([outcome] {
      DWORD err = ERROR_SUCCESS;
      if (!SetSuspendState(FALSE, FALSE, FALSE)) {
        err = GetLastError();
        if (err == ERROR_SUCCESS) err = ERROR_GEN_FAILURE;  // refused without saying why
      }
      outcome->set_value(err);
    }).detach();
    if (refused.wait_for(kSleepReport) == std::future_status::ready) {
      const DWORD err = refused.get();
      if (err != ERROR_SUCCESS)
        return Errorf("cannot put the PC to sleep: Windows refused ({})", winErrorText(err));
    }
    return OK();
  }
  if (name == "restart") return startProgram("shutdown.exe", {"/r", "/t", "0"});
  if (name == "signout") return startProgram("shutdown.exe", {"/l"});
  if (name == "shutdown") return startProgram("shutdown.exe", {"/s", "/t", "0"});
  if (name == "monitoroff") {
    PostMessageW(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    return OK();
  }
  return Errorf("unknown system action {}", Quote(name));
}

}  // namespace veltrano::platform
