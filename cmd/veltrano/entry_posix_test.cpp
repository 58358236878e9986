// Runs the built program as a child process with a private environment: its
// own runtime folder (so the single-instance lock is the test's), no display
// (so messages go to standard error) and a recording browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until ready() holds; a generous bound keeps a broken program from
// hanging the suite.
bool Eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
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
            "VELTRANO_BROWSER=" + recorder.string()};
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

  std::string Usage() const { return std::string("Usage of ") + VELTRANO_BIN + ":\n"; }

  fs::path root_, data_, record_;
  std::vector<std::string> env_;
  std::vector<pid_t> started_;
};

TEST_F(EntryTest, VersionPrintsOnlyTheVersionLine) {
  Outcome o = Run({"-console", "--version", "-data", data_.string()});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Veltrano 1.0.2\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_TRUE(fs::is_empty(root_ / "run"));  // no lock taken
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

TEST_F(EntryTest, FirstCopyRunsSecondHandsOverAndStopsCleanly) {
  pid_t first = Start({"-data", data_.string()}, "first");
  fs::path log = data_ / "logs" / "veltrano.log";
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("running") != std::string::npos; }))
      << ReadFile(root_ / "first.err");

  // The default configuration was written; its key and port make the address.
  nlohmann::json cfg = nlohmann::json::parse(ReadFile(data_ / "config.json"));
  std::string key = cfg.at("adminKey").get<std::string>();
  int port = cfg.at("settings").at("adminPort").get<int>();
  EXPECT_EQ(port, 8766);
  EXPECT_FALSE(key.empty());
  std::string logText = ReadFile(log);
  EXPECT_NE(logText.find("Veltrano 1.0.2 starting ("), std::string::npos) << logText;
  EXPECT_EQ(logText.find(key), std::string::npos) << "the administrator key must not be logged";

  Outcome quiet = Run({"--background", "-data", data_.string()});
  EXPECT_EQ(quiet.status, 0);
  Outcome second = Run({"-data", data_.string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  ASSERT_TRUE(Eventually([&] { return ReadFile(record_).find('\n') != std::string::npos; }));
  EXPECT_EQ(ReadFile(record_), "http://127.0.0.1:8766/#k=" + key + "\n");

  ASSERT_EQ(::kill(first, SIGTERM), 0);
  Outcome stopped = Finish(first, "first");
  EXPECT_EQ(stopped.status, 0);
  EXPECT_NE(ReadFile(log).find("Veltrano stopped\n"), std::string::npos);

  struct stat st;
  ASSERT_EQ(::stat(data_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EntryTest, SecondCopyGivesUpSilentlyOnUnreadableConfig) {
  fs::create_directories(data_);
  std::ofstream(data_ / "config.json") << "{ not json";
  pid_t first = Start({"-console", "-data", (root_ / "other").string()}, "first");
  ASSERT_TRUE(Eventually(
      [&] { return ReadFile(root_ / "first.err").find("running") != std::string::npos; }));
  Outcome second = Run({"-data", data_.string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ReadFile(data_ / "config.json"), "{ not json");  // looked at, never repaired

  ASSERT_EQ(::kill(first, SIGINT), 0);
  EXPECT_EQ(Finish(first, "first").status, 0);
  EXPECT_FALSE(fs::exists(record_));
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
