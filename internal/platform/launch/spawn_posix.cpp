/*
 * Starts programs with posix_spawn, waits for them under a time limit and finds executables on the
 * search path. A pid from spawnChild must go to just one of waitChild and reapInBackground,
 * because once a child is reaped the system may give its number to another process. runBrief joins
 * the parts: it gives the child the write end of a pipe, reads until the output ends or the
 * deadline passes, then lets waitChild use what remains of the same limit. Detached threads look
 * after a child that outlives its wait.
 */
#include "internal/platform/launch/spawn_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

  // The child carries out the file actions in the order they are added. Descriptors 0 to 2 must be
  // set up before everything from 3 upwards is closed, or inFd and outFd would be gone before they
  // were copied.
  spawnSetup s;
  if (req.inFd >= 0)
    posix_spawn_file_actions_adddup2(&s.actions, req.inFd, 0);
  else
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (req.outFd >= 0) {
    // A set outFd wins over quiet. The copies made by dup2 lose the close-on-exec flag, so a pipe
    // end opened with O_CLOEXEC still reaches the program as 1 and 2.
    posix_spawn_file_actions_adddup2(&s.actions, req.outFd, 1);
    posix_spawn_file_actions_adddup2(&s.actions, req.outFd, 2);
  } else if (req.quiet) {
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
#endif
  // The folder changes before the program is executed, so a relative program path with a slash is
  // looked up from req.dir.
  if (!req.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, req.dir.c_str());

  // A session of its own, and default signal handling whatever ours is.
  sigset_t all;
  // Ignored signals and the blocked mask would otherwise be inherited through exec.
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(req.argv.size() + 1);
  // These pointers borrow the strings in req.argv, which must stay unchanged until posix_spawn
  // returns.
  for (const auto& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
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

// Polls with WNOHANG, since waitpid has no timeout of its own. The child is checked before the
// clock, so even a limit of 0 reports one that has already ended. A child ended by a signal gives
// finished without exited, and code stays -1.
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
    // The sleep is cut to the time left, so the last check comes at the deadline and not a full
    // pause later.
    std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms: short programs are noticed quickly, long ones
    // cost few wakeups.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (killAtLimit) {
    // The negative pid addresses the process group, which the child leads because it started in
    // its own session. The number is still the child's here, as it has not been reaped yet. After
    // the kill finished stays false, which tells the caller that the limit was hit.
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

Result<briefRun> runBrief(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          bool killAtLimit) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Errorf("cannot make a pipe: {}", errnoText(errno));
  auto pid = spawnChild({argv, "", false, fds[1]});
  // Our copy of the write end has to go, or read would never see the end of the output.
  close(fds[1]);
  if (!pid.ok()) {
    close(fds[0]);
    return pid.error();
  }
  // Read what it prints while it runs, so that it never blocks on a full
  // pipe; stop at the end of its output or at the limit, whichever is first.
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  std::string said;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    // The cast drops fractions, so less than a millisecond left counts as none. This also keeps a
    // negative value from poll, which would take it as no timeout.
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[512];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the cap so that the pipe keeps emptying. The size is tested before the
    // append, so at most 4095 + 512 = 4607 bytes are kept.
    if (said.size() < 4096) said.append(buf, static_cast<std::size_t>(n));
  }
  const auto left = std::max(std::chrono::milliseconds(0),
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - clock::now()));
  briefRun out;
  out.exit = waitChild(*pid, left, killAtLimit);
  if (out.exit.finished || killAtLimit) {
    close(fds[0]);
  } else {
    // It runs on: its pipe is drained until it ends, so that a late message
    // does not kill it.
    std::thread([fd = fds[0]] {
      char buf[512];
      for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      close(fd);
    }).detach();
  }
  out.output = said;
  std::size_t pos = 0;
  // Lines that are blank after trimming leave firstLine empty and the search moves on: "\n
  // \nready\r\n" gives "ready".
  while (pos < said.size() && out.firstLine.empty()) {
    auto end = said.find('\n', pos);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(pos, end - pos);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    out.firstLine = line;
    pos = end + 1;
  }
  return out;
}

std::string findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const char* env = std::getenv("PATH");
  const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  // The position moves past the colon before an entry is judged, so skipping one cannot loop
  // forever. For "/a:/b" it goes 0, 3, 6 and stops beyond the length of 5.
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
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The type is tested as well because folders carry execute permission too, where it means they may
// be entered.
bool isExecutableFile(const std::string& path) {
  return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

}  // namespace veltrano::platform
