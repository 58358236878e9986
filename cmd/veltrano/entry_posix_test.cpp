// Runs the built program as a child process with a private environment: its
// own data and runtime folders (so the single-instance lock is the test's),
// no display (so messages go to standard error) and a recording browser.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/app/version.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/testkit/files.h"
#include "internal/testkit/ports.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using veltrano::testkit::ReadFile;

// Polls until ready() holds; a generous bound keeps a broken program from
// hanging the suite.
bool Eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

using veltrano::testkit::FreePort;

struct Ports {
  int admin = FreePort(), https = FreePort(), http = FreePort();
};

// A configuration that only chooses the ports; the store fills in the rest.
void WriteConfig(const fs::path& dir, const Ports& p) {
  fs::create_directories(dir);
  std::ofstream(dir / "config.json")
      << "{\"settings\":{\"adminPort\":" << p.admin << ",\"httpsPort\":" << p.https
      << ",\"httpPort\":" << p.http << "}}";
}

std::string Get(int port, bool tls = false, const std::string& ca = "") {
  veltrano::httpx::testing::DialOptions o;
  o.tls = tls;
  o.ca_pem = ca;
  if (tls) o.sni = "127.0.0.1";
  auto r = veltrano::httpx::testing::Fetch("127.0.0.1:" + std::to_string(port), "GET", "/api/ping",
                                           {}, {}, o);
  if (!r.ok()) return "error: " + r.error().message();
  return std::to_string(r->status) + " " + r->body;
}

// The code in a forwarding page's address, or "".
std::string CodeIn(const std::string& html) {
  const auto at = html.find("#c=");
  if (at == std::string::npos) return "";
  std::string code;
  for (std::size_t i = at + 3; i < html.size(); ++i) {
    const char c = html[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') break;
    code += c;
  }
  return code;
}

// What the settings page gets for a one-time code: status and body.
std::string Trade(int port, const std::string& code) {
  veltrano::httpx::Headers h;
  h.Set("Origin", "http://127.0.0.1:" + std::to_string(port));
  h.Set("Content-Type", "application/json");
  auto r = veltrano::httpx::testing::Fetch("127.0.0.1:" + std::to_string(port), "POST",
                                           "/api/admin/key", h, "{\"code\":\"" + code + "\"}");
  if (!r.ok()) return "error: " + r.error().message();
  return std::to_string(r->status) + " " + r->body;
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The descriptors a process holds, by number.
std::vector<int> Descriptors(pid_t pid) {
  std::vector<int> fds;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    fds.push_back(std::stoi(it->path().filename().string()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Whether a listener could be opened on the port of 127.0.0.1 right now.
bool PortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok =
      ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ =
        fs::temp_directory_path() / ("entry_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "home");
    data_ = root_ / "data";
    record_ = root_ / "opened.txt";
    fs::path recorder = root_ / "browser.sh";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << record_.string()
                            << "\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    env_ = {"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
            "XDG_CONFIG_HOME=" + (root_ / "home" / ".config").string(),
            "VELTRANO_BROWSER=" + recorder.string(),
            // Should a start check for updates, it asks a closed loopback port.
            "VELTRANO_TEST_UPDATE_URL=https://127.0.0.1:9/manifest.json"};
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  pid_t Start(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> all = {VELTRANO_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = (root_ / (name + ".out")).string(), err = (root_ / (name + ".err")).string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    started_.push_back(pid);
    return pid;
  }

  Outcome Finish(pid_t pid, const std::string& name) {
    Outcome o;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
      o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    o.out = ReadFile(root_ / (name + ".out"));
    o.err = ReadFile(root_ / (name + ".err"));
    return o;
  }

  Outcome Run(const std::vector<std::string>& args) { return Finish(Start(args, "run"), "run"); }

  std::string Usage() const {
    return std::string("Usage of ") + VELTRANO_BIN + " (options take one dash or two):\n";
  }

  fs::path root_, data_, record_;
  std::vector<std::string> env_;
  std::vector<pid_t> started_;
};

TEST_F(EntryTest, VersionPrintsOnlyTheVersionLine) {
  Outcome o = Run({"-console", "--version", "-data", data_.string()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Veltrano " + std::string(veltrano::app::kVersion) + "\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(data_));  // no lock taken either: it lives there
}

TEST_F(EntryTest, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  const Case cases[] = {
      {{"-version", "-bogus"}, 2, "flag provided but not defined: -bogus\n" + Usage()},
      {{"-data"}, 2, "flag needs an argument: -data\n" + Usage()},
      {{"-h"}, 0, Usage() + "  -background\n"},
      {{"--help"}, 0, Usage() + "  -background\n"},
  };
  for (const auto& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    EXPECT_EQ(o.err.substr(0, c.errStart.size()), c.errStart) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
  }
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(EntryTest, FirstCopyServesSecondHandsOverAndStopsCleanly) {
  Ports ports;
  WriteConfig(data_, ports);
  pid_t first = Start({"-data", data_.string()}, "first");
  const std::string ping =
      "200 {\"app\":\"Veltrano\",\"version\":\"" + std::string(veltrano::app::kVersion) + "\"}\n";
  ASSERT_TRUE(Eventually([&] { return Get(ports.admin) == ping; }))
      << ReadFile(root_ / "first.err");

  // The three loopback listeners: settings over plain HTTP, phone over HTTPS
  // from the PC's own authority, setup over plain HTTP.
  const std::string ca = ReadFile(data_ / "tls" / "ca.crt");
  ASSERT_NE(ca, "");
  EXPECT_TRUE(Eventually([&] { return Get(ports.https, true, ca) == ping; }))
      << Get(ports.https, true, ca);
  EXPECT_TRUE(Eventually([&] { return Get(ports.http) == ping; })) << Get(ports.http);
  EXPECT_TRUE(fs::exists(data_ / "tls" / "ca.key"));

  nlohmann::json cfg = nlohmann::json::parse(ReadFile(data_ / "config.json"));
  std::string key = cfg.at("adminKey").get<std::string>();
  EXPECT_FALSE(key.empty());
  fs::path log = data_ / "logs" / "veltrano.log";
  std::string logText = ReadFile(log);
  EXPECT_NE(logText.find("Veltrano " + std::string(veltrano::app::kVersion) + " starting ("), std::string::npos)
      << logText;
  EXPECT_EQ(logText.find(key), std::string::npos) << "the administrator key must not be logged";
  // Without a tray a link goes to the person at the terminal: a page of
  // theirs with a one-time code. The key is printed nowhere.
  ASSERT_TRUE(Eventually([&] {
    return ReadFile(root_ / "first.out")
               .find("Settings page: file://" + (root_ / "run").string() + "/veltrano/open-") !=
           std::string::npos;
  })) << ReadFile(root_ / "first.out");
  EXPECT_EQ(ReadFile(root_ / "first.out").find(key), std::string::npos);

  Outcome quiet = Run({"--background", "-data", data_.string()});
  EXPECT_EQ(quiet.status, 0);
  // A start from ssh or cron has a runtime folder of its own; the data
  // decides that it is a second copy.
  fs::create_directories(root_ / "ssh-run");
  for (auto& e : env_)
    if (e.starts_with("XDG_RUNTIME_DIR=")) e = "XDG_RUNTIME_DIR=" + (root_ / "ssh-run").string();
  Outcome second = Run({"-data", data_.string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  ASSERT_TRUE(Eventually([&] { return ReadFile(record_).find('\n') != std::string::npos; }));
  // The browser is handed a page only this user can read, never the key
  // (other accounts can read a process's arguments); the page's one-time
  // code opens the settings page once.
  const std::string opened = ReadFile(record_);
  EXPECT_EQ(opened.find(key), std::string::npos) << opened;
  const fs::path page = opened.substr(0, opened.size() - 1);
  EXPECT_EQ(page.parent_path(), root_ / "ssh-run" / "veltrano");
  EXPECT_EQ(Mode(page), 0600u);
  EXPECT_EQ(Mode(page.parent_path()), 0700u);
  const std::string html = ReadFile(page);
  EXPECT_EQ(html.find(key), std::string::npos) << html;
  EXPECT_NE(html.find("http://127.0.0.1:" + std::to_string(ports.admin) + "/#c="),
            std::string::npos)
      << html;
  const std::string code = CodeIn(html);
  EXPECT_EQ(code.size(), 32u) << html;
  // Traded for a session of this run, never for the key.
  const std::string traded = Trade(ports.admin, code);
  EXPECT_EQ(traded.substr(0, 4), "200 ") << traded;
  EXPECT_NE(traded.find("\"session\":\""), std::string::npos) << traded;
  EXPECT_EQ(traded.find(key), std::string::npos) << traded;
  EXPECT_EQ(Trade(ports.admin, code).substr(0, 4), "401 ");

  // From a terminal without a desktop no opener is started: the link is
  // printed for the person who asked.
  std::erase_if(env_, [](const std::string& e) { return e.starts_with("VELTRANO_BROWSER="); });
  Outcome typed = Run({"-data", data_.string()});
  EXPECT_EQ(typed.status, 0);
  EXPECT_EQ(typed.err, "");
  EXPECT_NE(
      typed.out.find("Settings page: file://" + (root_ / "ssh-run").string() + "/veltrano/open-"),
      std::string::npos)
      << typed.out;
  EXPECT_EQ(typed.out.find(key), std::string::npos);
  EXPECT_EQ(ReadFile(record_), opened);

  ASSERT_EQ(::kill(first, SIGTERM), 0);
  Outcome stopped = Finish(first, "first");
  EXPECT_EQ(stopped.status, 0);
  logText = ReadFile(log);
  EXPECT_NE(logText.find("Veltrano stopped\n"), std::string::npos);
  // The other starts left nothing in the running copy's log.
  EXPECT_EQ(logText.find("starting ("), logText.rfind("starting (")) << logText;
  EXPECT_EQ(logText.find("Veltrano stopped"), logText.rfind("Veltrano stopped")) << logText;
  EXPECT_NE(Get(ports.admin).substr(0, 5), "200 {");
}

TEST_F(EntryTest, SecondCopyGivesUpSilentlyOnUnreadableConfig) {
  Ports ports;
  WriteConfig(data_, ports);
  pid_t first = Start({"-console", "-data", data_.string()}, "first");
  ASSERT_TRUE(Eventually(
      [&] { return ReadFile(root_ / "first.err").find("listening: admin") != std::string::npos; }));
  // The running copy keeps its configuration in memory; the file spoils under it.
  std::ofstream(data_ / "config.json", std::ios::trunc) << "{ not json";
  Outcome second = Run({"-data", data_.string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ReadFile(data_ / "config.json"), "{ not json");  // looked at, never repaired

  ASSERT_EQ(::kill(first, SIGINT), 0);
  EXPECT_EQ(Finish(first, "first").status, 0);
  EXPECT_FALSE(fs::exists(record_));
}

// While a copy runs, another program answers on the port that the
// configuration names for the settings page (a restart's window, or a port
// taken meanwhile): the second start asks it to prove that it holds the key,
// and when it cannot, the key is never sent and nothing is opened.
TEST_F(EntryTest, SecondCopySendsTheKeyOnlyToACopyThatProvesItHoldsIt) {
  Ports ports;
  WriteConfig(data_, ports);
  pid_t first = Start({"-console", "-data", data_.string()}, "first");
  ASSERT_TRUE(Eventually(
      [&] { return ReadFile(root_ / "first.err").find("listening: admin") != std::string::npos; }));
  nlohmann::json cfg = nlohmann::json::parse(ReadFile(data_ / "config.json"));
  const std::string key = cfg.at("adminKey").get<std::string>();
  ASSERT_FALSE(key.empty());

  std::mutex mu;
  std::vector<std::string> heard;  // every request line, header and body the impostor got
  const int impostorPort = veltrano::testkit::FreePort();
  auto impostor = veltrano::httpx::Server::Listen(
      "127.0.0.1:" + std::to_string(impostorPort),
      [&](veltrano::httpx::Request& r, veltrano::httpx::Response& w) {
        auto body = r.ReadBody();
        std::lock_guard lk(mu);
        heard.push_back(r.Target() + " admin=" + r.Header().Get("X-Veltrano-Admin") +
                        " body=" + (body.ok() ? *body : std::string()));
        // Whatever it claims, it cannot make the proof.
        w.WriteHeader(200);
        w.Write(R"({"proof":"00","code":"0123456789abcdef0123456789abcdef"})");
      },
      {});
  ASSERT_TRUE(impostor.ok());
  cfg["settings"]["adminPort"] = impostorPort;
  std::ofstream(data_ / "config.json", std::ios::trunc) << cfg.dump();

  Outcome second = Run({"-data", data_.string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(heard.size(), 1u) << "only the challenge is sent";
    EXPECT_NE(heard[0].find("/api/admin/key/proof admin= body="), std::string::npos) << heard[0];
    for (const auto& h : heard) EXPECT_EQ(h.find(key), std::string::npos) << h;
  }
  EXPECT_FALSE(fs::exists(record_)) << "nothing is opened for an impostor";

  // Pointed back at the real copy, the same start goes through.
  cfg["settings"]["adminPort"] = ports.admin;
  std::ofstream(data_ / "config.json", std::ios::trunc) << cfg.dump();
  Outcome real = Run({"-data", data_.string()});
  EXPECT_EQ(real.status, 0);
  EXPECT_TRUE(Eventually([&] { return ReadFile(record_).find('\n') != std::string::npos; }));

  ASSERT_EQ(::kill(first, SIGINT), 0);
  EXPECT_EQ(Finish(first, "first").status, 0);
}

TEST_F(EntryTest, TakenSettingsPortEndsTheStart) {
  Ports ports;
  WriteConfig(data_, ports);
  auto blocker = veltrano::httpx::Server::Listen(
      "127.0.0.1:" + std::to_string(ports.admin),
      [](veltrano::httpx::Request&, veltrano::httpx::Response& w) { w.Write("other"); }, {});
  ASSERT_TRUE(blocker.ok());
  Outcome o = Run({"-data", data_.string()});
  EXPECT_EQ(o.status, 1);
  const std::string message = "settings page port " + std::to_string(ports.admin) +
                              " is in use (is another Veltrano running?): ";
  // Without a desktop the message box's text goes to standard error.
  EXPECT_NE(o.err.find("Veltrano couldn't start:\n\n" + message), std::string::npos) << o.err;
  const std::string log = ReadFile(data_ / "logs" / "veltrano.log");
  EXPECT_NE(log.find("start: " + message), std::string::npos);
  EXPECT_EQ(log.find("Veltrano stopped"), std::string::npos) << "it never ran";
  EXPECT_NE(Get(ports.http).substr(0, 5), "200 {");  // no network listener was opened
}

TEST_F(EntryTest, FirstStartOpensThePairingTabUnlessInTheBackground) {
  // A first start has no configuration, so it uses the default ports.
  const int kPorts[] = {8764, 8765, 8766};
  for (int port : kPorts)
    if (!PortFree(port)) GTEST_SKIP() << "the default ports are in use on this machine";
  // A browser that stays: it records what it was given and then holds what
  // it inherited, as a real one would.
  const fs::path browser = root_ / "staying-browser.sh";
  const fs::path browserPid = root_ / "browser.pid";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << record_.string()
                         << "\"\necho $$ > \"" << browserPid.string() << ".tmp\"\nmv \""
                         << browserPid.string() << ".tmp\" \"" << browserPid.string()
                         << "\"\nexec sleep 60\n";
  fs::permissions(browser, fs::perms::owner_all);
  const std::vector<std::string> env = env_;
  enum class Desktop { kBrowser, kNone };
  struct Case {
    bool background;
    Desktop desktop;
  };
  for (const Case c : {Case{true, Desktop::kBrowser}, Case{false, Desktop::kBrowser},
                       Case{false, Desktop::kNone}}) {
    SCOPED_TRACE(std::string(c.background ? "background" : "foreground") +
                 (c.desktop == Desktop::kNone ? ", no desktop" : ""));
    fs::remove_all(data_);
    fs::remove(record_);
    fs::remove(browserPid);
    env_.clear();
    for (const auto& e : env) {
      if (!e.starts_with("VELTRANO_BROWSER=")) env_.push_back(e);
    }
    if (c.desktop == Desktop::kBrowser) env_.push_back("VELTRANO_BROWSER=" + browser.string());
    std::vector<std::string> args = {"-data", data_.string()};
    if (c.background) args.push_back("-background");
    pid_t first = Start(args, "first");
    ASSERT_TRUE(Eventually([&] { return Get(8766).substr(0, 3) == "200"; }))
        << ReadFile(root_ / "first.err");
    ASSERT_TRUE(Eventually(
        [&] { return fs::exists(root_ / "first.out") && !ReadFile(root_ / "first.out").empty(); }));
    nlohmann::json cfg = nlohmann::json::parse(ReadFile(data_ / "config.json"));
    std::string key = cfg.at("adminKey").get<std::string>();
    pid_t shown = -1;
    if (!c.background && c.desktop == Desktop::kBrowser) {
      ASSERT_TRUE(Eventually([&] { return fs::exists(browserPid); }));
      shown = std::stoi(ReadFile(browserPid));
      started_.push_back(shown);
      const std::string opened = ReadFile(record_);
      EXPECT_EQ(opened.find(key), std::string::npos) << opened;
      const std::string html = ReadFile(opened.substr(0, opened.size() - 1));
      EXPECT_NE(html.find("http://127.0.0.1:8766/#c="), std::string::npos) << html;
      EXPECT_NE(html.find("&amp;tab=pair\""), std::string::npos) << html;
      // Only the standard streams: no listener, no log file. The browser
      // may still be starting (sleep opens its locale files for a moment);
      // what it inherited would stay.
      std::vector<int> fds;
      EXPECT_TRUE(Eventually([&] {
        fds = Descriptors(shown);
        return fds == std::vector<int>{0, 1, 2};
      })) << "open descriptors: " << ::testing::PrintToString(fds);
    }
    if (c.desktop == Desktop::kNone) {
      // As `make run` on a machine without a display: the pairing tab's
      // link goes to the terminal and no opener is started.
      const std::string out = ReadFile(root_ / "first.out");
      const std::string head = "Settings page: file://";
      const auto at = out.find(head);
      ASSERT_NE(at, std::string::npos) << out;
      const std::string html =
          ReadFile(out.substr(at + head.size(), out.find('\n', at) - at - head.size()));
      EXPECT_NE(html.find("&amp;tab=pair\""), std::string::npos) << html;
    }
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    Outcome o = Finish(first, "first");
    EXPECT_EQ(o.status, 0);
    // The ports are free the moment the program has gone, whatever it
    // started is still running.
    for (int port : kPorts) EXPECT_TRUE(PortFree(port)) << port;
    if (shown > 0) {
      EXPECT_EQ(::kill(shown, 0), 0) << "the browser should still run";
      ::kill(shown, SIGKILL);
    }
    if (c.background) {
      EXPECT_FALSE(fs::exists(record_));
    }
    if (c.desktop == Desktop::kNone) {
      EXPECT_FALSE(fs::exists(record_));
      EXPECT_EQ(o.err.find("xdg-open"), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("not found"), std::string::npos) << o.err;
      EXPECT_EQ(ReadFile(data_ / "logs" / "veltrano.log").find("opening browser"),
                std::string::npos);
    }
    struct stat st;
    ASSERT_EQ(::stat(data_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((data_ / "logs" / "veltrano.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Starts a helper program with fd 3 as the write end of a pipe and returns
// the first line it writes there.
std::string SpawnAndReadLine(const std::vector<std::string>& args, std::vector<pid_t>& started) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& x : a) argv.push_back(x.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string line;
  if (rc == 0) {
    started.push_back(pid);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  }
  ::close(fds[0]);
  return line;
}

TEST_F(EntryTest, DesktopSessionGetsATrayAndEndsOnSIGTERM) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/dbus-daemon", X_OK) != 0)
    GTEST_SKIP() << "Xvfb or dbus-daemon is not installed";
  std::string display =
      SpawnAndReadLine({"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp"}, started_);
  std::string bus = SpawnAndReadLine(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3"}, started_);
  ASSERT_FALSE(display.empty());
  ASSERT_FALSE(bus.empty());
  env_.push_back("DISPLAY=:" + display);
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);

  Ports ports;
  WriteConfig(data_, ports);
  pid_t first = Start({"-data", data_.string()}, "first");
  ASSERT_TRUE(Eventually([&] { return Get(ports.admin).substr(0, 3) == "200"; }))
      << ReadFile(root_ / "first.err");
  auto iconFolders = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(root_ / "run"))
      n += e.path().filename().string().starts_with("veltrano-tray-");
    return n;
  };
  EXPECT_TRUE(Eventually([&] { return iconFolders() == 1; }));
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  Outcome o = Finish(first, "first");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");  // with a tray, the address is not printed
  const std::string log = ReadFile(data_ / "logs" / "veltrano.log");
  EXPECT_EQ(log.find("no tray"), std::string::npos) << log;
  EXPECT_NE(log.find("Veltrano stopped\n"), std::string::npos);
  EXPECT_EQ(iconFolders(), 0);
}

TEST_F(EntryTest, DataFolderThatCannotBeCreated) {
  std::ofstream(root_ / "file") << "x";
  fs::path bad = root_ / "file" / "data";
  Outcome o = Run({"-data", bad.string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Veltrano couldn't start:\n\n"), std::string::npos) << o.err;
  // The operating system's complaint about the blocking file.
  EXPECT_NE(o.err.find("\nveltrano: mkdir " + (root_ / "file").string() + ": not a directory\n"),
            std::string::npos)
      << o.err;
}

}  // namespace
