// Runs a command-line tool (openssl, curl) for tests that check our TLS as
// independent clients see it. Test-only; POSIX only.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace veltrano::tlsutil::testing {

struct ShellRun {
  int status;          // the exit status, or -1 when the command did not end normally
  std::string output;  // standard output and errors together
};

// Runs cmd through the shell with stdin from /dev/null, cut off after 60 s.
inline ShellRun Shell(const std::string& cmd) {
  const std::string full = "timeout 60 " + cmd + " </dev/null 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = pclose(p);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

}  // namespace veltrano::tlsutil::testing
