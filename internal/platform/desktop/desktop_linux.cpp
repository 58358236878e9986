// Linux desktop backend: the XDG base-directory and autostart conventions, an
// advisory file lock for the single instance, and zenity or kdialog for the
// message box.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "internal/base/hostname.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/proc/env.h"
#include "internal/proc/spawn_posix.h"

namespace veltrano::platform {
namespace {

constexpr const char* kLockName = "veltrano.lock";
constexpr const char* kAutoStartName = "veltrano.desktop";

std::string OSError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

// $XDG_CONFIG_HOME, else ~/.config; empty when neither is known. A relative
// XDG_CONFIG_HOME is invalid by the base-directory rules and ignored.
std::string ConfigHome() {
  std::string xdg = proc::Env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = proc::Env("HOME");
  if (home.empty()) return std::string();
  return home + "/.config";
}

// Creates `dir` and its missing parents, each for the owner only.
Status MakeDirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error(OSError("mkdir", prefix, errno));
    }
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Error(OSError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return Error(OSError("mkdir", dir, ENOTDIR));
  return OK();
}

std::string AutoStartFile() {
  std::string base = ConfigHome();
  if (base.empty()) return std::string();
  return base + "/autostart/" + kAutoStartName;
}

// One argument of an Exec line: quoted, with the characters that the quoting
// rules reserve escaped, then with the value-level escaping of backslashes,
// and with "%" doubled so that it is not read as a field code.
Result<std::string> ExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("program path contains a control character");
    }
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

Status WriteFileAtomic(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error(OSError("open", tmp, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error(OSError("write", tmp, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error(OSError("write", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error(OSError("rename", tmp, err));
  }
  return OK();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The full path of `name` found on PATH, or empty.
std::string LookPath(const std::string& name) {
  std::stringstream path(proc::Env("PATH"));
  for (std::string dir; std::getline(path, dir, ':');) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return std::string();
}

// Runs argv[0] with the arguments, without a shell, and waits for it.
// Answers whether it ran and ended normally.
bool RunAndWait(const std::vector<std::string>& args) {
  Result<pid_t> started = proc::SpawnChild({args});
  if (!started.ok()) return false;
  const pid_t pid = *started;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // zenity and kdialog answer 1 when the box is closed rather than confirmed.
  return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

}  // namespace

std::string DataDir() {
  std::string env = proc::Env("VELTRANO_DATA");
  if (!env.empty()) return env;
  std::string base = ConfigHome();
  if (base.empty()) return "Veltrano";
  return base + "/Veltrano";
}

InstanceLock SingleInstance(const std::string& dataDir) {
  InstanceLock none{true, [] {}};
  // Not the runtime folder: a start from ssh or cron may have another one (or
  // none) than the desktop's, while both share the data. The folder may not
  // exist yet at this point of the start.
  if (!MakeDirs(dataDir).ok()) return none;
  std::string path = dataDir + "/" + kLockName;
  // Close-on-exec, so that programs started later do not inherit the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return none;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? InstanceLock{false, [] {}} : none;
  }
  auto handle = std::make_shared<int>(fd);
  return InstanceLock{true, [handle] {
                        if (*handle < 0) return;
                        ::flock(*handle, LOCK_UN);
                        ::close(*handle);
                        *handle = -1;
                      }};
}

Status SetAutoStart(bool enable, const std::string& programPath) {
  std::string file = AutoStartFile();
  if (file.empty())
    return Error("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
  if (!enable) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return Error(OSError("remove", file, errno));
    }
    return OK();
  }
  VT_ASSIGN_OR_RETURN(std::string exec, ExecArgument(programPath));
  VT_TRY(MakeDirs(file.substr(0, file.rfind('/'))));
  // TryExec: once the program is uninstalled, desktops skip the entry
  // instead of starting a program that is gone. Its value is a plain string,
  // where only the backslash needs an escape.
  std::string tryExec;
  for (char c : programPath) {
    if (c == '\\') tryExec += '\\';
    tryExec += c;
  }
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Veltrano\n"
      "Comment=Phone remote for this PC\n"
      "Icon=veltrano\n"
      "TryExec=" +
      tryExec +
      "\n"
      "Exec=" +
      exec +
      " -background\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomic(file, entry);
}

bool AutoStartEnabled() {
  std::string file = AutoStartFile();
  if (file.empty()) return false;
  std::ifstream in(file);
  if (!in) return false;
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (!inEntry || eq == std::string::npos) continue;
    if (Trim(line.substr(0, eq)) == "Hidden" && Trim(line.substr(eq + 1)) == "true") return false;
  }
  return !in.bad();
}

std::string PCName() {
  const std::string name = SystemHostName();
  return name.substr(0, name.find('.'));
}

bool CanOpenBrowser() {
  return !proc::Env("VELTRANO_BROWSER").empty() || !proc::Env("DISPLAY").empty() ||
         !proc::Env("WAYLAND_DISPLAY").empty();
}

Status OpenInBrowser(const std::string& target) {
  std::string program = proc::Env("VELTRANO_BROWSER");
  if (program.empty()) program = "xdg-open";
  VT_ASSIGN_OR_RETURN(pid_t pid, proc::SpawnChild({{program, target}}));
  proc::ReapInBackground(pid);
  return OK();
}

void ShowMessage(const std::string& title, const std::string& message) {
  if (!proc::Env("DISPLAY").empty() || !proc::Env("WAYLAND_DISPLAY").empty()) {
    std::string zenity = LookPath("zenity");
    if (!zenity.empty() &&
        RunAndWait({zenity, "--info", "--no-markup", "--title", title, "--text", message})) {
      return;
    }
    std::string kdialog = LookPath("kdialog");
    if (!kdialog.empty() && RunAndWait({kdialog, "--title", title, "--msgbox", message})) return;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace veltrano::platform
