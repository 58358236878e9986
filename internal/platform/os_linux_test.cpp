#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/actions/engine.h"
#include "internal/base/context.h"
#include "internal/base/quote.h"
#include "internal/platform/input/uinput_linux.h"
#include "internal/platform/os.h"
#include "internal/testkit/files.h"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class OSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vt-platform-XXXXXX";
    // A fatal failure here makes googletest skip the test body, so no test runs with an empty dir_
    // and writes to paths directly under the root.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string writeScript(const std::string& name, const std::string& body) {
    const std::string p = path(name);
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    // A newly created file has no execute permission, and without it the script could not be
    // started by its path.
    chmod(p.c_str(), 0755);
    return p;
  }

  // A program that records its arguments, one per line, in `out`.
  std::string recorder(const std::string& name, const std::string& out, int status = 0) {
    // The arguments go to a .tmp file that is then renamed, so the final name appears only with
    // its full contents; waitForFile checks for existence alone and would otherwise read a
    // half-written file. Called without arguments, printf still prints one empty line. A nonzero
    // status makes the recorder report failure after recording.
    return writeScript(name, "printf '%s\\n' \"$@\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" +
                                 out + "'\nexit " + std::to_string(status) + "\n");
  }

  // Detached children finish on their own time; wait for the file they write.
  static std::string waitForFile(const std::string& p) {
    for (int i = 0; i < 500 && !fs::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testkit::ReadFile(p);
  }

  // The newline that ends the text adds no extra element: "a\nb\n" gives two lines, "\n" gives one
  // empty line, and an empty text gives none.
  static std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  }

  // Fills in a recording opener unless the test chose one, so that nothing is handed to the
  // desktop's real opener. The returned temporary is constructed directly in the caller's
  // variable, so OS need not be movable.
  OS makeOS(Options o = {}) {
    o.Logf = [this](std::string line) {
      std::lock_guard lock(logMu_);
      log_.push_back(std::move(line));
    };
    if (o.Opener.empty()) o.Opener = recorder("opener", path("opened"));
    return OS(std::move(o));
  }

  // Returns a copy taken under the lock, so matchers can examine it without holding the mutex.
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  std::string dir_;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(OSTest, LaunchStartsProgramsDirectlyInTheirFolder) {
  auto os = makeOS();
  fs::create_directory(path("work"));
  // The script writes to a relative path, so the place where "out" turns up shows the working
  // folder, as does the pwd on its first line.
  const std::string prog =
      writeScript("prog", "{ pwd; printf '%s\\n' \"$@\"; } > out.tmp && mv out.tmp out\n");

  // No folder: the program's own. Arguments are split like a shell would,
  // without running anything inside them.
  ASSERT_TRUE(os.Launch(prog, "'two words' $(id) \"$HOME\"", "").ok());
  // The expected folder is made canonical because pwd may report it with symbolic links resolved,
  // for instance where /tmp is itself a link.
  EXPECT_THAT(lines(waitForFile(path("out"))),
              ElementsAre(fs::canonical(dir_).string(), "two words", "$(id)", "$HOME"));

  // An explicit folder wins over the program's own. The result lands in work/out, so the file left
  // by the first launch cannot satisfy this wait.
  ASSERT_TRUE(os.Launch(prog, "", path("work")).ok());
  EXPECT_THAT(lines(waitForFile(path("work/out"))),
              ElementsAre(fs::canonical(path("work")),
                          ""));  // printf prints one empty line without arguments
  // Only the target is logged; arguments and working folder stay out of the log.
  EXPECT_THAT(logLines(), ElementsAre("launch " + prog, "launch " + prog));
}

TEST_F(OSTest, LaunchExpandsPercentReferencesInTheTarget) {
  auto os = makeOS();
  const std::string prog = writeScript("prog", "echo ran > ran.tmp && mv ran.tmp ran\n");
  // Set in upper case but referenced in lower case below, so the lookup has to ignore case. The
  // log line then shows the expanded path, since Launch expands before it logs.
  setenv("VT_PLATFORM_TEST_DIR", dir_.c_str(), 1);
  ASSERT_TRUE(os.Launch("%vt_platform_test_dir%/prog", "", "").ok());
  EXPECT_EQ(waitForFile(path("ran")), "ran\n");
  EXPECT_THAT(logLines(), ElementsAre("launch " + prog));
}

TEST_F(OSTest, LaunchErrors) {
  auto os = makeOS();
  struct Case {
    std::string target, args, dir, want;
  };
  const std::string prog = writeScript("prog", "exit 0\n");
  // The cases leave launch at different points. A path with a slash must exist, while a bare name
  // must be on the search path or look like a URI. An unset variable stays in the target as
  // written. The working folder is checked before the program, and bad quoting is found only once
  // the program is known to be executable. The shell location is recognised in any case, and Quote
  // doubles its backslash. A bare .desktop name is searched for in the data folders.
  const std::vector<Case> cases = {
      {path("missing"), "", "",
       "cannot launch \"" + path("missing") + "\": no such program, file or folder"},
      {"no-such-program-vt", "", "",
       "cannot launch \"no-such-program-vt\": no such program, "
       "file or folder"},
      {"%NO_SUCH_VAR_VT%/x", "", "",
       "cannot launch \"%NO_SUCH_VAR_VT%/x\": no such program, "
       "file or folder"},
      {prog, "", path("nowhere"),
       "cannot launch \"" + prog + "\": the working folder \"" + path("nowhere") +
           "\" does not exist"},
      {prog, "'open", "", "arguments \"'open\": unterminated single quote"},
      {"SHELL:AppsFolder\\App!x", "a", "b",
       "\"SHELL:AppsFolder\\\\App!x\" is a Windows shell location; it cannot be opened on this "
       "system"},
      {"nothing.desktop", "", "", "cannot launch \"nothing.desktop\": no such application entry"},
  };
  for (const auto& c : cases) {
    auto st = os.Launch(c.target, c.args, c.dir);
    ASSERT_FALSE(st.ok()) << c.target;
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST_F(OSTest, LaunchOfAnApplicationEntry) {
  auto os = makeOS();
  const std::string prog = recorder("app", path("app-args"));
  // %F stands for a list of files, each passed as its own argument. The text "'a file' b" is first
  // split into two words, which then follow the fixed --from-entry.
  std::ofstream(path("app.desktop"))
      << "[Desktop Entry]\nType=Application\nName=App\nExec=" << prog << " --from-entry %F\n";
  ASSERT_TRUE(os.Launch(path("app.desktop"), "'a file' b", "").ok());
  EXPECT_THAT(lines(waitForFile(path("app-args"))), ElementsAre("--from-entry", "a file", "b"));
}

TEST_F(OSTest, DocumentsFoldersAndLinksGoToTheOpener) {
  auto os = makeOS();
  std::ofstream(path("notes.txt")) << "x";
  struct Case {
    std::function<Status()> op;
    std::string want;
  };
  setenv("VT_PLATFORM_TEST_DIR", dir_.c_str(), 1);
  // A file that is not executable and a folder both exist, so launch falls through to the opener.
  // "spotify:track:1" has no slash and names no program; its colon comes at index 7, past the
  // one-letter prefix that would be taken for a drive, so it counts as a URI.
  const std::vector<Case> cases = {
      {[&] { return os.Launch(path("notes.txt"), "", ""); }, path("notes.txt")},
      {[&] { return os.Launch(dir_, "", ""); }, dir_},
      {[&] { return os.Launch("spotify:track:1", "", ""); }, "spotify:track:1"},
      {[&] { return os.OpenURL("https://example.com/a?b=c&d"); }, "https://example.com/a?b=c&d"},
      {[&] { return os.OpenPath("%VT_PLATFORM_TEST_DIR%/notes.txt"); }, path("notes.txt")},
      {[&] { return os.OpenBrowser("http://127.0.0.1:8766/#k=1"); }, "http://127.0.0.1:8766/#k=1"},
  };
  for (const auto& c : cases) {
    // Without this, waitForFile would return at once with what the previous case recorded.
    fs::remove(path("opened"));
    auto st = c.op();
    ASSERT_TRUE(st.ok()) << c.want << ": " << st.error().message();
    // Exactly one recorded line means the opener got the address as a single argument; no shell
    // split it at the "&".
    EXPECT_THAT(lines(waitForFile(path("opened"))), ElementsAre(c.want));
  }
  // Four lines for six operations: Launch and OpenURL log, while OpenPath and OpenBrowser do not.
  EXPECT_THAT(logLines(),
              ElementsAre("launch " + path("notes.txt"), "launch " + dir_, "launch spotify:track:1",
                          "open url https://example.com/a?b=c&d"));
}

TEST_F(OSTest, OpenerFailuresAreReported) {
  Options o;
  // The opener does run, but exits with 4, which openerFailure turns into "no program could open
  // it".
  o.Opener = recorder("failing-opener", path("x"), 4);
  auto os = makeOS(o);
  auto st = os.OpenURL("foo:bar");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "cannot open \"foo:bar\": no program could open it (exit "
            "status 4 from " +
                o.Opener + ")");

  // An absolute path that does not exist is refused before the opener is started, so the message
  // has no exit status.
  st = os.OpenPath(path("missing.txt"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "cannot open \"" + path("missing.txt") + "\": no such file or folder");

  Options none;
  // Starting this opener fails, and only then does open() look it up; not finding it changes the
  // error into the hint to install it.
  none.Opener = "/nonexistent/xdg-open";
  auto os2 = makeOS(none);
  st = os2.OpenURL("https://example.com");
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("is not installed"));
}

TEST_F(OSTest, RunCommandThroughTheNamedShell) {
  auto os = makeOS();
  fs::create_directory(path("work"));
  struct Case {
    std::string shell, script, want;
  };
  // "cmd" matches none of the named shells, so it runs through /bin/sh -c, where $((1+2)) becomes
  // 3. The BASH_VERSION case prints "bash" only if bash itself ran the script; another shell would
  // print an empty line.
  const std::vector<Case> cases = {
      {"cmd", "echo $((1+2)) $(pwd) > o.tmp && mv o.tmp out",
       "3 " + fs::canonical(path("work")).string()},
      {"Bash", "echo sh > o.tmp && mv o.tmp out", "sh"},  // not the exact name: the default shell
      {"bash", "echo ${BASH_VERSION:+bash} > o.tmp && mv o.tmp out", "bash"},
      // Every line of a longer script runs, whatever its line ends.
      {"cmd", "echo one > o.tmp\necho two >> o.tmp\n\nmv o.tmp out\n", "one\ntwo"},
      {"bash", "echo one > o.tmp\necho two >> o.tmp\nmv o.tmp out", "one\ntwo"},
  };
  for (const auto& c : cases) {
    fs::remove(path("work/out"));
    auto st = os.RunCommand(c.shell, c.script, path("work"), true);
    ASSERT_TRUE(st.ok()) << c.shell << ": " << st.error().message();
    EXPECT_EQ(waitForFile(path("work/out")), c.want + "\n") << c.script;
  }
  // One line per started command, carrying the shell name as the caller gave it, even when /bin/sh
  // did the work.
  const auto log = logLines();
  ASSERT_EQ(log.size(), cases.size());
  EXPECT_THAT(log[0], ::testing::MatchesRegex("started cmd command pid=[0-9]+"));
  EXPECT_THAT(log[2], ::testing::MatchesRegex("started bash command pid=[0-9]+"));
}

TEST_F(OSTest, RunCommandPowerShellGetsTheEncodedScript) {
  Options o;
  o.PowerShell = recorder("pwsh", path("pwsh-args"));
  auto os = makeOS(o);
  ASSERT_TRUE(os.RunCommand("powershell", "\xC3\xA9", "", false).ok());
  // The script is one character, U+00E9, given as the UTF-8 bytes C3 A9. PowerShell expects base64
  // over UTF-16LE, so the bytes become E9 00 and then "6QA=". Encoding the UTF-8 bytes directly
  // would give a different text.
  EXPECT_THAT(lines(waitForFile(path("pwsh-args"))),
              ElementsAre("-NoProfile", "-EncodedCommand", "6QA="));
}

TEST_F(OSTest, RunCommandErrors) {
  Options o;
  o.PowerShell = "/nonexistent/pwsh";
  auto os = makeOS(o);
  struct Case {
    std::string shell, dir, want;
  };
  const std::vector<Case> cases = {
      {"applescript", "", "applescript commands only run on a Mac"},
      {"powershell", "",
       "powershell commands need PowerShell (/nonexistent/pwsh), which is not installed on this "
       "system"},
      {"cmd", path("nowhere"),
       "cannot start \"/bin/sh\": the working folder \"" + path("nowhere") + "\" does not exist"},
  };
  for (const auto& c : cases) {
    auto st = os.RunCommand(c.shell, "true", c.dir, false);
    ASSERT_FALSE(st.ok()) << c.shell;
    EXPECT_EQ(st.error().message(), c.want);
  }
  // RunCommand logs only after the child has started, and all three cases fail before that point.
  EXPECT_TRUE(logLines().empty());
}

TEST_F(OSTest, RunWaitReportsExitCodesAndRunsInTheProgramFolder) {
  auto os = makeOS();
  const std::string prog = writeScript("tool", "pwd > where\nexit \"$1\"\n");
  struct Case {
    std::string arg;
    int want;
  };
  for (const auto& c : std::vector<Case>{{"0", 0}, {"1", 1}, {"42", 42}}) {
    // A nonzero exit code is a normal result here, not an error. No folder is given, so the tool
    // runs in its own, where it writes "where".
    auto r = os.RunWait(prog, {c.arg}, std::chrono::seconds(10));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
  EXPECT_EQ(waitForFile(path("where")), fs::canonical(dir_).string() + "\n");

  // A program that cannot be started gives an error rather than an exit code.
  auto missing = os.RunWait(path("missing"), {}, std::chrono::seconds(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), HasSubstr("No such file or directory"));
}

TEST_F(OSTest, RunWaitKillsEverythingAtTheTimeLimit) {
  auto os = makeOS();
  // The script starts a grandchild; both must be gone after the time limit.
  const std::string prog =
      writeScript("slow", "sleep 30 &\necho $$ $! > pids.tmp && mv pids.tmp pids\nwait\n");
  // The script's wait keeps it alive past the limit, and its sleep would go on for 30 seconds if
  // only the script were killed. The pids are written before the wait, so they are there to read
  // afterwards.
  auto r = os.RunWait(prog, {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(r.ok());
  // The message gains a prefix through Wrap, yet the error must still be recognisable as a
  // deadline. 500 is not a whole number of seconds, so it is printed as "500ms".
  EXPECT_TRUE(r.error().Is(Context::DeadlineExceeded()));
  EXPECT_EQ(r.error().message(), "slow did not finish within 500ms: context deadline exceeded");
  std::stringstream ss(waitForFile(path("pids")));
  pid_t shell = 0, sleeper = 0;
  ss >> shell >> sleeper;
  ASSERT_GT(shell, 0);
  ASSERT_GT(sleeper, 0);
  // Signal 0 sends nothing and only asks whether the pid exists. A dead child that was not yet
  // reaped would still exist, so this also requires that RunWait collected the script.
  EXPECT_NE(kill(shell, 0), 0);
  // The grandchild belonged to init once its parent died; give init a moment.
  for (int i = 0; i < 200 && kill(sleeper, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(sleeper, 0), 0);
}

TEST_F(OSTest, ProcessRunningMatchesNamesWithoutCase) {
  auto os = makeOS();
  const std::string fake = path("LaunchBox.exe");
  // A copy of a real binary, because /proc/<pid>/exe then ends in this name; for a script it would
  // name the interpreter.
  fs::copy_file("/bin/sleep", fake);
  chmod(fake.c_str(), 0755);
  EXPECT_FALSE(os.ProcessRunning({"launchbox.exe"}));
  // RunWait blocks until it stops the sleep after one second, so it needs its own thread while the
  // loop below looks for the process.
  auto r = std::thread([&] { (void)os.RunWait(fake, {"30"}, std::chrono::milliseconds(1000)); });
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = os.ProcessRunning({"BigBox.exe", "launchbox.exe"});
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  // Names are compared whole, so leaving out ".exe" does not match. This has to be asked while the
  // process still runs, or it would pass for the wrong reason.
  EXPECT_FALSE(os.ProcessRunning({"launchbox"}));
  r.join();
  EXPECT_FALSE(os.ProcessRunning({"LaunchBox.exe"}));
}

TEST_F(OSTest, SystemActions) {
  // Stand-ins that log every call, one line each; this session's locker
  // answers at once.
  Options o;
  // Answering "yes" to show-session lets lock() finish after one poll. The final exit 0 is needed
  // because the test before it leaves status 1 for the other subcommands, which would read as a
  // refusal.
  o.Loginctl = writeScript("loginctl", "echo \"$*\" >> '" + path("calls") +
                                           "'\n[ \"$1\" = show-session ] && echo yes\nexit 0\n");
  o.Systemctl = writeScript("systemctl", "echo \"$*\" >> '" + path("calls") + "'\n");
  auto os = makeOS(o);
  setenv("XDG_SESSION_ID", "c7", 1);
  struct Case {
    std::string name;
    std::vector<std::string> want;
  };
  // Locking takes two calls, the request and then the query for the hint with the session id from
  // the environment; the others take one.
  const std::vector<Case> cases = {
      {"lock", {"lock-session", "show-session c7 -p LockedHint --value"}},
      {"signout", {"terminate-session c7"}},
      {"sleep", {"suspend"}},
      {"restart", {"reboot"}},
      {"shutdown", {"poweroff"}},
  };
  for (const auto& c : cases) {
    fs::remove(path("calls"));
    auto st = os.System(c.name);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().message();
    EXPECT_EQ(lines(waitForFile(path("calls"))), c.want) << c.name;
  }

  // Action names are case-sensitive. The name is logged before it is examined, so the unknown one
  // adds a line too.
  auto st = os.System("Lock");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "unknown system action \"Lock\"");
  EXPECT_EQ(logLines().back(), "system Lock");
  EXPECT_EQ(logLines().size(), cases.size() + 1);

  // Signing out needs an explicit session id, unlike locking, which falls back to "self".
  unsetenv("XDG_SESSION_ID");
  st = os.System("signout");
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("XDG_SESSION_ID is not set"));
}

TEST_F(OSTest, RefusedPowerActionsAreReported) {
  // What logind says when policy or an inhibitor forbids the action.
  Options o;
  o.Systemctl = writeScript(
      "systemctl", "echo \"Failed to $1 system via logind: Access denied\" >&2\nexit 1\n");
  o.Loginctl = writeScript("loginctl", "exit 1\n");
  auto os = makeOS(o);
  setenv("XDG_SESSION_ID", "c7", 1);
  struct Case {
    std::string name, want;
  };
  const std::vector<Case> cases = {
      {"sleep", "cannot put the PC to sleep: " + o.Systemctl +
                    " suspend failed: Failed to suspend system via logind: Access denied"},
      {"restart", "cannot restart: " + o.Systemctl +
                      " reboot failed: Failed to reboot system via logind: Access denied"},
      {"shutdown", "cannot shut down: " + o.Systemctl +
                       " poweroff failed: Failed to poweroff system via logind: Access denied"},
      {"signout", "cannot sign out: " + o.Loginctl + " terminate-session failed (exit status 1)"},
      {"lock", "cannot lock the session: " + o.Loginctl + " lock-session failed (exit status 1)"},
  };
  for (const auto& c : cases) {
    auto st = os.System(c.name);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message(), c.want);
    // A refused lock says so in words a phone can show.
    if (c.name == "lock") {
      EXPECT_EQ(st.error().reason(), "the session manager refused");
    }
  }
  unsetenv("XDG_SESSION_ID");
}

TEST_F(OSTest, LockCountsOnceTheSessionIsLocked) {
  // lock-session succeeds whether or not a screen locker listens; a locker
  // marks the session locked (here a moment later), an old logind cannot say.
  struct Case {
    std::string name, showSession;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"locker answers", "[ -e '" + path("locked") + "' ] && echo yes || echo no", true},
      {"old logind", "echo 'Unknown property LockedHint' >&2; exit 1", true},
      {"no locker", "echo no", false},
  };
  for (const auto& c : cases) {
    fs::remove(path("locked"));
    Options o;
    o.Loginctl = writeScript(
        "loginctl-" + std::to_string(&c - cases.data()),
        "case \"$1\" in\n"
        "  lock-session) (sleep 0.3; touch '" + path("locked") + "') >/dev/null 2>&1 & ;;\n"
        "  show-session) " + c.showSession + " ;;\n"
        "esac\n");
    auto os = makeOS(o);
    auto st = os.System("lock");
    if (c.ok) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error().message(),
                "cannot lock the session: no screen locker answered within 5s (the session is "
                "still not locked)");
      EXPECT_EQ(st.error().reason(), "no screen locker answered");
    }
  }
}

TEST_F(OSTest, VolumeIsSetThroughTheSoundServer) {
  Options o;
  o.Pactl = writeScript("pactl", "echo \"$*\" >> '" + path("calls") + "'\n");
  auto os = std::make_shared<OS>(o);
  // The engine sets the level directly instead of tapping volume keys.
  actions::Engine engine(os);
  struct Case {
    std::int64_t value;
    std::vector<std::string> want;
  };
  // Any level above zero is followed by an unmute, since a muted sink would stay silent at the new
  // level. Zero makes a single call and leaves the mute state alone.
  const std::vector<Case> cases = {
      {30, {"set-sink-volume @DEFAULT_SINK@ 30%", "set-sink-mute @DEFAULT_SINK@ 0"}},
      {100, {"set-sink-volume @DEFAULT_SINK@ 100%", "set-sink-mute @DEFAULT_SINK@ 0"}},
      {0, {"set-sink-volume @DEFAULT_SINK@ 0%"}},
  };
  for (const auto& c : cases) {
    fs::remove(path("calls"));
    auto st = engine.Execute(Context::Background(), {},
                             actions::Action{.Type = "volume", .Value = c.value});
    ASSERT_TRUE(st.ok()) << c.value << ": " << st.error().message();
    EXPECT_EQ(lines(waitForFile(path("calls"))), c.want) << c.value;
  }
}

TEST_F(OSTest, VolumeWithoutASoundServerFails) {
  struct Case {
    std::string pactl, want;
  };
  const std::string refused =
      writeScript("pactl", "echo 'Connection failure: Connection refused' >&2\nexit 1\n");
  // A pactl that runs but refuses has its first line quoted, and the unmute is not tried after
  // that. A missing one is noticed before anything is started.
  const std::vector<Case> cases = {
      {refused, "cannot set the volume: " + refused +
                    " set-sink-volume failed: Connection failure: Connection refused"},
      {"/nonexistent/pactl",
       "cannot set the volume: /nonexistent/pactl is not installed (it comes with "
       "pulseaudio-utils and speaks to PulseAudio and PipeWire alike)"},
  };
  for (const auto& c : cases) {
    Options o;
    o.Pactl = c.pactl;
    auto os = makeOS(o);
    auto st = os.SetVolume(40);
    ASSERT_FALSE(st.ok()) << c.pactl;
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST_F(OSTest, WaylandSessionsSendKeysThroughTheVirtualKeyboard) {
  const char* was = std::getenv("WAYLAND_DISPLAY");
  // Copied because the pointer from getenv may no longer be valid once the variable is changed.
  const std::string saved = was ? was : "";
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(KeyboardReachNotice(), "");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // Whether the virtual keyboard can be reached depends on the machine, so both outcomes are
  // accepted. Keys are sent only in the branch where they must fail, which keeps the test from
  // typing into a live session.
  const auto reach = UinputKeyboard::Reachable();
  EXPECT_EQ(KeyboardReachNotice(), reach.ok() ? "" : reach.error().message());
  if (!reach.ok()) {
    // Keys that cannot reach the session are an error, never a success.
    auto os = makeOS(Options{});
    for (auto st : {os.TypeText("x"), os.TapKey(0xAF, 1), os.SendCombo({{0x11}, 0x43})}) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), reach.error().message());
    }
  }
  if (was)
    setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
  else
    unsetenv("WAYLAND_DISPLAY");
}

TEST_F(OSTest, KeyboardWithoutADisplayFailsClearly) {
  Options o;
  o.Display = ":" + std::to_string(90000 + getpid() % 1000);  // no server there
  auto os = makeOS(o);
  for (auto st : {os.TypeText("x"), os.TapKey(0xAF, 1), os.SendCombo({{0x11}, 0x43})}) {
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(st.error().message(), HasSubstr("cannot open the X11 display"));
  }
  auto off = os.System("monitoroff");
  ASSERT_FALSE(off.ok());
  EXPECT_THAT(off.error().message(),
              HasSubstr("cannot open the X11 display " + Quote(o.Display) + " for turning"));
  // Operations that send nothing do not need a display.
  EXPECT_TRUE(os.TypeText("").ok());
  EXPECT_TRUE(os.TapKey(0xAF, 0).ok());
}

}  // namespace
}  // namespace veltrano::platform
