#include "internal/platform/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "internal/base/quote.h"

extern char** environ;

namespace veltrano::platform {

namespace {

std::string errnoText(int err) { return std::generic_category().message(err); }

// Owns the posix_spawn attribute objects for one start.
struct spawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  spawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~spawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<pid_t> spawnChild(const spawnRequest& req) {
  if (req.argv.empty() || req.argv[0].empty()) return Error("no program to start");
  const std::string& program = req.argv[0];
  if (!req.dir.empty() && !isDirectory(req.dir))
    return Errorf("cannot start {}: the working folder {} does not exist", Quote(program),
                  Quote(req.dir));

  std::string path = program;
  if (program.find('/') == std::string::npos) {
    path = findProgram(program);
    if (path.empty())
      return Errorf("cannot start {}: no such program on the search path", Quote(program));
  }

  spawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (req.quiet) {
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
#endif
  if (!req.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, req.dir.c_str());

  // A session of its own, and default signal handling whatever ours is.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(req.argv.size() + 1);
  for (const auto& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return Errorf("cannot start {}: {}", Quote(program), errnoText(rc));
  return pid;
}

void reapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Polls, since waitpid has no time limit. A limit of 0 still checks once. If the limit passes,
// finished stays false, even when the child was then killed and reaped; a child ended by a signal
// has finished true but exited false.
childExit waitChild(pid_t pid, std::chrono::milliseconds limit, bool killAtLimit) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  childExit out;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      out.finished = true;
      if (WIFEXITED(status)) {
        out.exited = true;
        out.code = WEXITSTATUS(status);
      }
      return out;
    }
    if (r < 0 && errno != EINTR) {
      // Someone else reaped it; there is no status to report.
      out.finished = true;
      return out;
    }
    const auto now = clock::now();
    if (now >= deadline) break;
    // The pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms, cut short so as not to sleep past the
    // deadline.
    std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (killAtLimit) {
    // The negative pid reaches the child's whole process group, so helpers it started there end
    // too.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    reapInBackground(pid);
  }
  return out;
}

// A name with a slash is only checked, not searched for. Otherwise the first executable file in
// PATH order wins, and an empty result means none was found.
std::string findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const char* env = std::getenv("PATH");
  const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto end = path.find(':', pos);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(pos, end - pos);
    pos = end + 1;
    // An empty entry would mean the current folder; a launcher never searches it.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as one.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isExecutableFile(const std::string& path) {
  // Folders usually carry the execute bit too, so access alone would accept them.
  return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

}  // namespace veltrano::platform
