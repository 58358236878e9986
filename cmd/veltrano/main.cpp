// Veltrano's entry point: reads the command line, answers the version query,
// settles the data folder and the single-instance lock, and then either runs
// as the first copy or hands the user over to the running copy's settings
// page and exits.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cmd/veltrano/host.h"
#include "cmd/veltrano/options.h"
#include "internal/app/app.h"
#include "internal/auth/auth.h"
#include "internal/base/fileio.h"
#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/config/config.h"
#include "internal/config/store.h"
#include "internal/httpx/loopback.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/media/media.h"
#include "internal/platform/desktop/forwardpage.h"
#ifdef _WIN32
#include "internal/doctor/probe.h"
#else
#include "internal/platform/icons/iconchild.h"
#include "internal/platform/media/coverchild_linux.h"
#endif

namespace veltrano::cli {
namespace {

namespace fs = std::filesystem;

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

void ShowStartFailure(const std::string& message) {
  platform::ShowMessage(std::string(kProductName),
                        std::string(kProductName) + " couldn't start:\n\n" + message);
}

int FailStart(const std::string& message) {
  ShowStartFailure(message);
  std::fprintf(stderr, "veltrano: %s\n", message.c_str());
  std::fflush(stderr);
  return 1;
}

int RunFirst(const Options& opt, platform::InstanceLock& lock) {
  const bool firstRun = ConfigAbsent(PathOf(opt.DataDir) / "config.json");
  // What the PC plays and its volume, for the phones: where the system has
  // neither, these say so and media buttons tap keys as before.
  app::MediaParts media;
  media.players = platform::NewMediaPlayers();
  media.mixer = platform::NewMixer();
  Result<std::unique_ptr<app::App>> made =
      app::App::New(opt.DataDir, opt.Console, opt.Background, std::move(media));
  if (!made.ok()) return FailStart(made.error().message());
  app::App& a = **made;
  a.OpenURL = [](const std::string& page) { return platform::OpenInBrowser(page); };
  a.HasDesktop = platform::CanOpenBrowser();
  a.Announce = [](const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  };
  if (Status s = a.Start(); !s.ok()) {
    a.Log->Printf("start: {}", s.error().message());
    ShowStartFailure(s.error().message());
    return 1;
  }
  a.RunTray(firstRun && !opt.Background, WaitForStopRequest);
  lock.release();
  return 0;
}

// Whatever answers on the settings port proves that it holds the key before
// the key is sent there: during a restart another program could have taken
// the port.
Status CheckRunningCopy(const config::Config& cfg) {
  const std::string challenge = config::RandomHex(32);
  wire::Json ask = wire::Json::object();
  ask["challenge"] = challenge;
  httpx::Headers h;
  h.Set("Content-Type", "application/json");
  VT_ASSIGN_OR_RETURN(
      httpx::LoopbackReply reply,
      httpx::LoopbackRequest(static_cast<int>(cfg.Settings.AdminPort), "POST",
                             "/api/admin/key/proof", h, ask.dump(), std::chrono::seconds(5)));
  if (reply.status != 200) return Errorf("the settings port answered {} to the challenge", reply.status);
  Result<wire::Json> j = wire::Parse(reply.body);
  std::string proof;
  if (j.ok() && j->is_object() && (*j)["proof"].is_string()) proof = (*j)["proof"].get<std::string>();
  if (!auth::SecretEqual(proof, auth::RunningCopyProof(cfg.AdminKey, challenge)))
    return Error("what answers on the settings port is not this Veltrano");
  return OK();
}

// A one-time code for the settings page from the running copy, asked for
// with the key over loopback (a header, never an argument), once the copy
// has proved who it is.
Result<std::string> CodeFromRunningCopy(const config::Config& cfg) {
  VT_TRY(CheckRunningCopy(cfg));
  httpx::Headers h;
  h.Set("X-Veltrano-Admin", cfg.AdminKey);
  VT_ASSIGN_OR_RETURN(
      httpx::LoopbackReply reply,
      httpx::LoopbackRequest(static_cast<int>(cfg.Settings.AdminPort), "POST",
                             "/api/admin/key/code", h, {}, std::chrono::seconds(5)));
  if (reply.status != 200) return Errorf("the running copy answered {}", reply.status);
  Result<wire::Json> j = wire::Parse(reply.body);
  std::string code;
  if (j.ok() && j->is_object()) code = j->value("code", "");
  if (code.empty()) return Error("the running copy sent no code");
  return code;
}

// A look at the running copy's configuration, without changing anything, to
// open its settings page. Every failure gives up silently.
int HandOver(const Options& opt) {
  if (opt.Background) return 0;
  Result<std::string> bytes = fileio::ReadFile(PathOf(opt.DataDir) / "config.json");
  if (!bytes.ok()) return 0;
  Result<config::Loaded> loaded = config::Load(*bytes);
  if (!loaded.ok()) return 0;
  const config::Config& cfg = loaded->config;
  Result<std::string> code = CodeFromRunningCopy(cfg);
  if (!code.ok()) return 0;
  Result<std::string> page =
      platform::WriteForwardPage(platform::ForwardPageDir(opt.DataDir),
                                 app::SettingsAddress(cfg.Settings.AdminPort, *code, ""));
  if (!page.ok()) return 0;
  if (platform::CanOpenBrowser()) {
    (void)platform::OpenInBrowser(*page);
  } else {
    // No desktop (a terminal, ssh): the person who typed the command gets
    // the link.
    std::printf("Settings page: %s\n  (opens once, within a minute)\n",
                platform::FileURL(*page).c_str());
  }
  return 0;
}

int Run(int argc, char** argv) {
#ifndef _WIN32
  // The program started by itself to draw one icon under limits: nothing
  // else of the program runs.
  if (argc >= 2 && argv[1] == platform::kDrawIcon)
    return platform::DrawIconMain(std::vector<std::string>(argv + 2, argv + argc));
  // The same for a media player's cover picture, given on standard input.
  if (argc >= 2 && argv[1] == platform::kDrawCover)
    return platform::DrawCoverMain(std::vector<std::string>(argv + 2, argv + argc));
#else
  // The elevated copy that the firewall fix starts: it adds the rule and
  // ends; nothing else of the program runs.
  if (argc >= 2 && argv[1] == doctor::kFixFirewall)
    return doctor::FixFirewallMain(std::vector<std::string>(argv + 2, argv + argc));
#endif
  TuneAllocator();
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
  platform::InstanceLock lock = platform::SingleInstance(opt.DataDir);
  if (!lock.first) return HandOver(opt);
  return RunFirst(opt, lock);
}

}  // namespace
}  // namespace veltrano::cli

int main(int argc, char** argv) { return veltrano::cli::Run(argc, argv); }
