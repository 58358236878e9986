// Veltrano's entry point: reads the command line, answers the version query,
// settles the data folder and the single-instance lock, and then either runs
// as the first copy or hands the user over to the running copy's settings
// page and exits.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cmd/veltrano/host.h"
#include "cmd/veltrano/options.h"
#include "internal/base/result.h"
#include "internal/config/config.h"
#include "internal/config/fileio.h"
#include "internal/config/store.h"
#include "internal/logx/logger.h"
#include "internal/platform/desktop.h"

namespace veltrano::cli {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kOS = "windows";
#else
constexpr const char* kOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "unknown";
#endif

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// True only when config.json is certainly absent; anything else, an unreadable
// file included, counts as present.
bool ConfigAbsent(const fs::path& file) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(file, ec);
  return st.type() == fs::file_type::not_found;
}

// The parts that live as long as the first copy runs.
struct Running {
  std::unique_ptr<logx::Logger> log;
  std::unique_ptr<config::Store> store;
};

Result<Running> Assemble(const Options& opt) {
  fs::path data = PathOf(opt.DataDir);
  VT_TRY(config::fileio::MkdirAll(data));
  Running r;
  r.log = std::make_unique<logx::Logger>(logx::Logger::Options{
      .Dir = (data / "logs").string(),
      .Name = "veltrano",
      .MaxBytes = 2097152,
      .Keep = 3,
      .Echo = opt.Console ? &std::cerr : nullptr,
  });
  r.log->Printf("Veltrano {} starting ({}/{}), data in {}", kVersion, kOS, kArch, opt.DataDir);
  config::Opened opened = config::Store::Open(data / "config.json");
  if (!opened.status.ok()) return opened.status.error().Wrap("config: ");
  r.store = std::move(opened.store);
  return r;
}

int FailStart(const std::string& message) {
  platform::ShowMessage(std::string(kProductName),
                        std::string(kProductName) + " couldn't start:\n\n" + message);
  std::fprintf(stderr, "veltrano: %s\n", message.c_str());
  std::fflush(stderr);
  return 1;
}

int RunFirst(const Options& opt, platform::InstanceLock& lock) {
  bool firstRun = ConfigAbsent(PathOf(opt.DataDir) / "config.json");
  Result<Running> running = Assemble(opt);
  if (!running.ok()) return FailStart(running.error().message());
  logx::Logger& log = *running->log;
  if (firstRun && !opt.Background) log.Printf("first start: no configuration yet");
  log.Printf("running; stop with Ctrl+C or SIGTERM");
  WaitForStopRequest();
  log.Printf("Veltrano stopped");
  log.Close();
  lock.release();
  return 0;
}

// A look at the running copy's configuration, without changing anything, to
// open its settings page. Every failure gives up silently.
int HandOver(const Options& opt) {
  if (opt.Background) return 0;
  Result<std::string> bytes = config::fileio::ReadFile(PathOf(opt.DataDir) / "config.json");
  if (!bytes.ok()) return 0;
  Result<config::Loaded> loaded = config::Load(*bytes);
  if (!loaded.ok()) return 0;
  const config::Config& cfg = loaded->config;
  (void)OpenBrowser(fmt::format("http://127.0.0.1:{}/#k={}", cfg.Settings.AdminPort, cfg.AdminKey));
  return 0;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args = CommandLineArgs(argc, argv);
  std::string program = args.empty() ? "veltrano" : args.front();
  if (!args.empty()) args.erase(args.begin());
  Parsed parsed = ParseCommandLine(args);
  switch (parsed.outcome) {
    case Parsed::Outcome::kHelp:
      std::fputs(Usage(program).c_str(), stderr);
      return 0;
    case Parsed::Outcome::kBad:
      std::fprintf(stderr, "%s\n%s", parsed.Complaint.c_str(), Usage(program).c_str());
      return 2;
    case Parsed::Outcome::kRun:
      break;
  }
  if (parsed.Version) {
    std::printf("%s %s\n", std::string(kProductName).c_str(), std::string(kVersion).c_str());
    return 0;
  }

  Options opt = parsed.options;
  if (opt.DataDir.empty()) opt.DataDir = platform::DataDir();
  // Caught from here on, so that a stop request during start-up is not lost
  // and ends the process through the orderly path.
  CatchStopRequests();
  platform::InstanceLock lock = platform::SingleInstance();
  if (!lock.first) return HandOver(opt);
  return RunFirst(opt, lock);
}

}  // namespace
}  // namespace veltrano::cli

int main(int argc, char** argv) { return veltrano::cli::Run(argc, argv); }
