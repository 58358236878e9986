// Real services for the media tests and benchmarks, started by them and
// ended with them: a private D-Bus session bus, a private PulseAudio with a
// null sink (no sound reaches a device), and mpv with its MPRIS plug-in
// playing into it. Each says why when it cannot start, for a skip.
//
// The sound server's socket is in a folder of the caller's; the process's
// PULSE_SERVER points at it, so libpulse, pactl and mpv all use it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrano::platform::testing {

inline bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process, killed and reaped with the object.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }

  // Starts argv; with `out`, the child's standard output goes to that pipe end.
  bool Start(const std::vector<std::string>& argv, int out = -1, bool quiet = true) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
    else if (quiet) posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  void Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// dbus-daemon --session on an address of its own.
class PrivateBus {
 public:
  // Empty on success, else why not. Without an address, it picks one.
  std::string Start(const std::string& address = "") {
    if (!HaveProgram("dbus-daemon")) return "dbus-daemon is not installed";
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    std::vector<std::string> argv{"dbus-daemon", "--session", "--nofork", "--print-address"};
    if (!address.empty()) argv.push_back("--address=" + address);
    const bool started = child_.Start(argv, out[1]);
    ::close(out[1]);
    if (!started) {
      ::close(out[0]);
      return "dbus-daemon does not start";
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r'))
      address_.pop_back();
    return got && !address_.empty() ? "" : "dbus-daemon printed no address";
  }
  const std::string& Address() const { return address_; }

 private:
  Child child_;
  std::string address_;
};

// pulseaudio with a null sink "null" as the default, its socket in `dir`.
class PrivateSound {
 public:
  std::string Start(const std::string& dir) {
    if (!HaveProgram("pulseaudio")) return "pulseaudio is not installed";
    if (!HaveProgram("pactl")) return "pactl (pulseaudio-utils) is not installed";
    ::mkdir((dir + "/pulse-run").c_str(), 0700);
    socket_ = dir + "/pulse-run/native";
    const std::string script = dir + "/pulse.pa";
    std::ofstream(script) << "load-module module-null-sink sink_name=null\n"
                          << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << socket_ << "\nset-default-sink null\n";
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    // Its own state (cookie, device memory) in the test's folder.
    const std::string home = "HOME=" + dir, run = "XDG_RUNTIME_DIR=" + dir + "/pulse-run";
    if (!child_.Start({"env", home, run, "pulseaudio", "-n", "--daemonize=no",
                       "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                       "--log-target=stderr", "-F", script}))
      return "pulseaudio does not start";
    for (int i = 0; i < 100; ++i) {
      if (std::system("pactl info >/dev/null 2>&1") == 0) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "pulseaudio does not answer";
  }
  void Stop() { child_.Stop(); }

 private:
  Child child_;
  std::string socket_;
};

// The MPRIS plug-in that Debian's mpv-mpris installs.
inline std::string MprisPlugin() {
  for (const char* p : {"/usr/lib/mpv-mpris/mpris.so", "/etc/mpv/scripts/mpris.so"})
    if (::access(p, R_OK) == 0) return p;
  return "";
}

// A tagged tone of `seconds` made with sox, as Ogg Vorbis.
inline bool MakeTone(const std::string& path, const std::string& title, const std::string& artist,
                     int seconds) {
  const std::string cmd = "sox -n -r 22050 -c 1 --comment 'Title=" + title + "' --comment 'Artist=" +
                          artist + "' --comment 'Album=Loopback' '" + path + "' synth " +
                          std::to_string(seconds) + " sine 440 vol 0.1 >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// mpv playing `files` into the private sound server, its MPRIS plug-in on
// the bus at `bus`.
class Mpv {
 public:
  std::string Start(const std::string& bus, const std::vector<std::string>& files) {
    if (!HaveProgram("mpv")) return "mpv is not installed";
    const std::string plugin = MprisPlugin();
    if (plugin.empty()) return "mpv-mpris is not installed";
    std::vector<std::string> argv{"env",       "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                  "mpv",       "--no-config",
                                  "--no-video", "--ao=pulse",
                                  "--really-quiet", "--idle=yes",
                                  "--script=" + plugin};
    argv.insert(argv.end(), files.begin(), files.end());
    return child_.Start(argv) ? "" : "mpv does not start";
  }
  void Stop() { child_.Stop(SIGKILL); }

 private:
  Child child_;
};

}  // namespace veltrano::platform::testing
