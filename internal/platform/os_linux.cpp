// The Linux backend: freedesktop means for opening things (xdg-open and
// application entries), systemd's logind for the session and power, and key
// input through the keyboard chosen for the session at start (XTest under
// X11, a uinput virtual keyboard under Wayland; keyboard_linux.h).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/ascii.h"
#include "internal/base/context.h"
#include "internal/base/quote.h"
#include "internal/formats/xdgentry.h"
#include "internal/platform/input/keyboard_linux.h"
#include "internal/platform/input/xdisplay_linux.h"
#include "internal/platform/os.h"
#include "internal/proc/argsplit.h"
#include "internal/proc/env.h"
#include "internal/proc/spawn_posix.h"
#include "internal/proc/wincmd.h"


namespace veltrano::platform {

namespace {

// How long an opener may take to report that it could not open something.
// Openers that hand over to a running program exit well within it; one that
// keeps running (it became the program) is left to the reaper.
constexpr auto kOpenerReport = std::chrono::milliseconds(3000);
// How long a session, power or sound command may take to answer. systemctl
// returns once logind has taken a power action on; one still running at the
// limit is taken to be on its way.
constexpr auto kCommandReport = std::chrono::milliseconds(3000);
// loginctl lock-session only passes the request on, and succeeds even when no
// screen locker listens; the locker says it has locked the session by setting
// the session's LockedHint, which it must do within this long.
constexpr auto kLockAnswer = std::chrono::milliseconds(5000);
constexpr auto kLockPoll = std::chrono::milliseconds(200);

std::string envOr(const char* name, const char* fallback) {
  std::string v = proc::Env(name);
  return v.empty() ? std::string(fallback) : v;
}

std::string formatLimit(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

std::string baseName(std::string_view path) {
  const auto sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string openerFailure(int code) {
  switch (code) {
    case 1:
      return "it did not understand the request";
    case 2:
      return "the file does not exist";
    case 3:
      return "a program it needs is missing";
    case 4:
      return "no program could open it";
    default:
      return "it failed";
  }
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The application entry named `name` in the freedesktop data folders.
std::string findXdgEntry(const std::string& name) {
  std::vector<std::string> dirs;
  dirs.push_back(envOr("XDG_DATA_HOME", (envOr("HOME", "") + "/.local/share").c_str()));
  const std::string shared = envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  std::size_t pos = 0;
  while (pos <= shared.size()) {
    auto end = shared.find(':', pos);
    if (end == std::string::npos) end = shared.size();
    if (end > pos) dirs.push_back(shared.substr(pos, end - pos));
    pos = end + 1;
  }
  for (const auto& d : dirs) {
    const std::string candidate = d + "/applications/" + name;
    if (proc::IsRegularFile(candidate)) return candidate;
  }
  return {};
}

bool hasURIScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i > 1;  // one letter before ":" is more likely a drive
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return false;
}

}  // namespace

struct OS::Impl {
  std::string opener;
  std::string pwsh;
  std::string loginctl;
  std::string systemctl;
  std::string pactl;
  std::string display;
  std::unique_ptr<Keyboard> keyboard;

  explicit Impl(const Options& o)
      : opener(!o.Opener.empty() ? o.Opener : envOr("VELTRANO_OPENER", "xdg-open")),
        pwsh(!o.PowerShell.empty() ? o.PowerShell : "pwsh"),
        loginctl(!o.Loginctl.empty() ? o.Loginctl : "loginctl"),
        systemctl(!o.Systemctl.empty() ? o.Systemctl : "systemctl"),
        pactl(!o.Pactl.empty() ? o.Pactl : "pactl"),
        display(o.Display),
        keyboard(NewKeyboard(o.Display)) {}

  // Runs a session, power or sound command and waits briefly for its answer.
  // A refusal is an error with what the program said; one still running at
  // the limit is on its way, unless it `mustAnswer`, when it is stopped.
  Status ask(const std::vector<std::string>& argv, const std::string& failure, bool mustAnswer) {
    auto run = proc::RunBrief(argv, kCommandReport, mustAnswer);
    if (!run.ok()) return run.error().Wrap(failure + ": ");
    const std::string what = argv[0] + " " + argv[1];
    if (!run->exit.finished) {
      if (mustAnswer)
        return Errorf("{}: {} did not answer within {}", failure, what,
                      formatLimit(kCommandReport));
      return OK();
    }
    if (run->exit.exited && run->exit.code == 0) return OK();
    if (!run->firstLine.empty()) return Errorf("{}: {} failed: {}", failure, what, run->firstLine);
    if (!run->exit.exited) return Errorf("{}: {} was killed", failure, what);
    return Errorf("{}: {} failed (exit status {})", failure, what, run->exit.code);
  }

  Status lock() {
    const std::string failure = "cannot lock the session";
    if (Status asked = ask({loginctl, "lock-session"}, failure, true); !asked.ok()) {
      const bool late = asked.error().message().find("did not answer") != std::string::npos;
      return asked.error().WithReason(late ? "the session manager didn\u2019t answer"
                                           : "the session manager refused");
    }
    // The session this program runs in; "self" asks logind to find it.
    const std::string session = envOr("XDG_SESSION_ID", "self");
    const auto deadline = std::chrono::steady_clock::now() + kLockAnswer;
    for (;;) {
      auto hint =
          proc::RunBrief({loginctl, "show-session", session, "-p", "LockedHint", "--value"},
                   kCommandReport, true);
      // A logind that cannot say (an old one, or no such session) is taken at
      // its word that the request went out.
      if (!hint.ok() || !hint->exit.exited || hint->exit.code != 0) return OK();
      if (hint->firstLine != "no") return OK();
      if (std::chrono::steady_clock::now() >= deadline)
        return Errorf("{}: no screen locker answered within {} (the session is still not locked)",
                      failure, formatLimit(kLockAnswer))
            .WithReason("no screen locker answered");
      std::this_thread::sleep_for(kLockPoll);
    }
  }

  // Starts a program and leaves it running on its own.
  Status startDetached(proc::SpawnRequest req) {
    VT_ASSIGN_OR_RETURN(pid_t pid, proc::SpawnChild(req));
    proc::ReapInBackground(pid);
    return OK();
  }

  // Hands `what` to the opener and waits briefly for it to report failure.
  Status open(const std::string& what) {
    const bool missingFile = what.starts_with("/") && access(what.c_str(), F_OK) != 0;
    if (missingFile) return Errorf("cannot open {}: no such file or folder", Quote(what));
    // The opener takes no "--"; a relative path that looks like an option is
    // made explicit instead.
    const std::string arg = what.starts_with("-") ? "./" + what : what;
    auto pid = proc::SpawnChild({{opener, arg}, "", true});
    if (!pid.ok()) {
      if (proc::FindProgram(opener).empty())
        return Errorf("cannot open {}: the opener {} is not installed (install xdg-utils)",
                      Quote(what), Quote(opener));
      return pid.error();
    }
    const proc::ChildExit e = proc::WaitChild(*pid, kOpenerReport, false);
    if (e.finished && e.exited && e.code != 0)
      return Errorf("cannot open {}: {} (exit status {} from {})", Quote(what),
                    openerFailure(e.code), e.code, opener);
    return OK();
  }

  Status launchEntry(const std::string& file, const std::string& args, const std::string& dir) {
    const auto contents = readFile(file);
    if (!contents) return Errorf("cannot read the application entry {}", Quote(file));
    VT_ASSIGN_OR_RETURN(formats::XdgEntry entry, formats::ParseXdgEntry(*contents, file));
    if (entry.type == "Link") {
      if (entry.url.empty()) return Errorf("link entry {} has no URL", Quote(file));
      return open(entry.url);
    }
    if (!entry.type.empty() && entry.type != "Application")
      return Errorf("{} is not an application entry (its type is {})", Quote(file),
                    Quote(entry.type));
    VT_ASSIGN_OR_RETURN(auto words, proc::SplitArgs(args));
    VT_ASSIGN_OR_RETURN(auto argv, formats::XdgCommand(entry, words, file));
    return startDetached({argv, !dir.empty() ? dir : entry.path, false});
  }

  Status launch(const std::string& target, const std::string& args, const std::string& dir) {
    if (target.empty()) return Error("nothing to launch: the target is empty");
    if (proc::IsShellLocation(target))
      return Errorf("{} is a Windows shell location; it cannot be opened on this system",
                    Quote(target));
    if (!dir.empty() && !proc::IsDirectory(dir))
      return Errorf("cannot launch {}: the working folder {} does not exist", Quote(target),
                    Quote(dir));
    if (ascii::Lower(proc::ExtensionOf(target)) == ".desktop") {
      std::string file = target;
      if (!proc::IsRegularFile(file) && target.find('/') == std::string::npos)
        file = findXdgEntry(target);
      if (file.empty() || !proc::IsRegularFile(file))
        return Errorf("cannot launch {}: no such application entry", Quote(target));
      return launchEntry(file, args, dir);
    }
    if (target.find('/') != std::string::npos) {
      if (proc::IsExecutableFile(target)) {
        VT_ASSIGN_OR_RETURN(auto words, proc::SplitArgs(args));
        words.insert(words.begin(), target);
        // A program started without a folder starts in its own, where
        // programs expect their companion files.
        std::string folder = dir.empty() ? std::string(proc::ParentOf(target)) : dir;
        return startDetached({words, folder, false});
      }
      if (access(target.c_str(), F_OK) == 0) return open(target);
    } else {
      // A bare name is a program on the search path, never a file in
      // whatever folder Veltrano happens to run in.
      if (!proc::FindProgram(target).empty()) {
        VT_ASSIGN_OR_RETURN(auto words, proc::SplitArgs(args));
        words.insert(words.begin(), target);
        return startDetached({words, dir, false});
      }
      if (hasURIScheme(target)) return open(target);
    }
    return Errorf("cannot launch {}: no such program, file or folder", Quote(target));
  }
};

Status shellExecute(const std::string& file, const std::string& params, const std::string& folder) {
  OS::Impl impl{Options{}};
  return impl.launch(file, params, folder);
}

OS::OS() : OS(Options{}) {}
OS::OS(Options options) : opt_(std::move(options)), impl_(std::make_unique<Impl>(opt_)) {}
OS::~OS() = default;

Status OS::Launch(const std::string& target, const std::string& args, const std::string& dir) {
  const std::string expanded = proc::ExpandPercent(target);
  if (!proc::IsShellLocation(expanded)) logf("launch " + expanded);
  return impl_->launch(expanded, args, dir);
}

Status OS::OpenURL(const std::string& url) {
  logf("open url " + url);
  return impl_->open(url);
}

Status OS::OpenPath(const std::string& path) { return impl_->open(proc::ExpandPercent(path)); }

Status OS::OpenBrowser(const std::string& url) { return impl_->open(url); }

Status OS::RunCommand(const std::string& shell, const std::string& script, const std::string& dir,
                      bool hidden) {
  if (shell == "applescript") return Errorf("{} commands only run on a Mac", shell);
  std::vector<std::string> argv;
  if (shell == "bash" || shell == "zsh") {
    if (proc::FindProgram(shell).empty())
      return Errorf("{} commands need {}, which is not installed", shell, shell);
    argv = {shell, "-c", script};
  } else if (shell == "powershell") {
    if (proc::FindProgram(impl_->pwsh).empty())
      return Errorf(
          "powershell commands need PowerShell ({}), which is not installed on this system",
          impl_->pwsh);
    argv = {impl_->pwsh, "-NoProfile", "-EncodedCommand", proc::PowerShellEncoded(script)};
  } else {
    argv = {"/bin/sh", "-c", script};
  }
  VT_ASSIGN_OR_RETURN(pid_t pid, proc::SpawnChild({argv, dir, hidden}));
  logf(fmt::format("started {} command pid={}", shell, pid));
  proc::ReapInBackground(pid);
  return OK();
}

Result<int> OS::RunWait(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit, const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string folder = dir.empty() ? std::string(proc::ParentOf(program)) : dir;
  VT_ASSIGN_OR_RETURN(pid_t pid, proc::SpawnChild({argv, folder, true}));
  const proc::ChildExit e = proc::WaitChild(pid, limit, true);
  if (!e.finished || std::chrono::steady_clock::now() - start >= limit)
    return Context::DeadlineExceeded().Wrap(
        fmt::format("{} did not finish within {}: ", baseName(program), formatLimit(limit)));
  return e.exited ? e.code : -1;
}

bool OS::ProcessRunning(const std::vector<std::string>& names) {
  std::vector<std::string> want;
  for (const auto& n : names) want.push_back(ascii::Lower(n));
  auto matches = [&](std::string_view candidate) {
    if (candidate.empty()) return false;
    const std::string c = ascii::Lower(baseName(candidate));
    for (const auto& w : want)
      if (c == w) return true;
    return false;
  };
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    const dirent* ent = readdir(proc);
    if (!ent) break;
    const std::string pid = ent->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string base = "/proc/" + pid;
    char exe[4096];
    const ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0 && matches(std::string_view(exe, static_cast<std::size_t>(n)))) found = true;
    // Programs under a compatibility layer (such as Wine) show their own name
    // only as the first word of their command line.
    if (auto cmdline = readFile(base + "/cmdline"); !found && cmdline && !cmdline->empty())
      found = matches(std::string_view(cmdline->c_str()));
    if (auto comm = readFile(base + "/comm"); !found && comm) {
      while (!comm->empty() && comm->back() == '\n') comm->pop_back();
      found = matches(*comm);
    }
  }
  closedir(proc);
  return found;
}

Status OS::SendCombo(const actions::Combo& combo) { return impl_->keyboard->SendCombo(combo); }

Status OS::TapKey(std::uint16_t vk, int count) { return impl_->keyboard->TapKey(vk, count); }

Status OS::TypeText(const std::string& text) { return impl_->keyboard->TypeText(text); }

Status OS::SetVolume(int percent) {
  const std::string failure = "cannot set the volume";
  const std::string& pactl = impl_->pactl;
  if (proc::FindProgram(pactl).empty())
    return Errorf(
        "{}: {} is not installed (it comes with pulseaudio-utils and speaks to PulseAudio and "
        "PipeWire alike)",
        failure, pactl);
  VT_TRY(impl_->ask({pactl, "set-sink-volume", "@DEFAULT_SINK@", fmt::format("{}%", percent)},
                    failure, true));
  if (percent > 0) VT_TRY(impl_->ask({pactl, "set-sink-mute", "@DEFAULT_SINK@", "0"}, failure, true));
  return OK();
}

Status OS::System(const std::string& name) {
  logf("system " + name);
  if (name == "lock") return impl_->lock();
  // logind refuses what policy or an inhibitor forbids, and says so at once;
  // otherwise the machine may go down before the program reports anything.
  const std::string& systemctl = impl_->systemctl;
  if (name == "sleep") return impl_->ask({systemctl, "suspend"}, "cannot put the PC to sleep", false);
  if (name == "restart") return impl_->ask({systemctl, "reboot"}, "cannot restart", false);
  if (name == "shutdown") return impl_->ask({systemctl, "poweroff"}, "cannot shut down", false);
  if (name == "signout") {
    const std::string session = envOr("XDG_SESSION_ID", "");
    if (session.empty())
      return Error(
          "cannot sign out: this program does not run in a login session "
          "(XDG_SESSION_ID is not set)");
    return impl_->ask({impl_->loginctl, "terminate-session", session}, "cannot sign out", false);
  }
  if (name == "monitoroff") return TurnMonitorsOff(impl_->display);
  return Errorf("unknown system action {}", Quote(name));
}

}  // namespace veltrano::platform
