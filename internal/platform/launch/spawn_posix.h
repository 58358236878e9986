// Starting and watching child processes on POSIX systems, without a shell.
//
// Children start in a session of their own (so a time limit can kill
// everything they started, and a terminal's signals never reach them), with
// standard input from /dev/null (unless the request names a descriptor) and
// no descriptor of ours but the standard ones. Every child is either waited for by its caller or handed to a
// background reaper, so none is left as a zombie. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::platform {

struct spawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up on PATH
  std::string dir;                // working folder; empty keeps ours
  bool quiet = false;             // standard output and error to /dev/null
  int outFd = -1;                 // when set: standard output and error to this descriptor
  int inFd = -1;                  // when set: standard input from this descriptor
};

// Starts the child and returns its process id (also its process group id).
Result<pid_t> spawnChild(const spawnRequest& req);

// Waits for the child on a background thread, so that it is reaped.
void reapInBackground(pid_t pid);

struct childExit {
  bool finished = false;  // false: still running when the wait gave up
  bool exited = false;    // ended through exit(); `code` holds its status
  int code = -1;
};

// Waits up to `limit` for the child. When `killAtLimit` is set and the limit
// passes, the child's whole process group is killed and reaped; otherwise the
// child is left to a background reaper.
childExit waitChild(pid_t pid, std::chrono::milliseconds limit, bool killAtLimit);

struct briefRun {
  childExit exit;
  std::string firstLine;  // the first non-empty line it printed (output and errors alike)
  std::string output;     // the first 4 KiB or so of everything it printed
};

// Runs a short program, such as a session or sound command, and waits up to
// `limit` for it as waitChild does, keeping the start of what it printed. An
// error only when it cannot start.
Result<briefRun> runBrief(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          bool killAtLimit);

// The full path of an executable found on PATH (a name with a "/" is checked
// as it is); empty when there is none.
std::string findProgram(const std::string& name);

bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
bool isExecutableFile(const std::string& path);

}  // namespace veltrano::platform
