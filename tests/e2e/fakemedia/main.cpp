// The program as the browser tests of the media strip start it: the real
// application, with media players and a mixer that a test scripts.
//
//   veltrano-fakemedia -console -data DIR     (VELTRANO_FAKE_MEDIA=FOLDER)
//
// FOLDER/in is a named pipe the test writes lines of JSON to:
//   {"players":[{"id":"…","name":"…","title":"…","artist":"…","state":"playing",
//                "position":61000000,"length":180000000,"cover":"tag"}]}
//   {"volume":{"percent":30,"muted":false}}      a change made on the PC
//   {"cover":"/path/of/a.png"}                   the picture every cover is
// and FOLDER/calls.txt gets a line for what the program was asked to do
// ("control <player> <command>", "seek <player> <us>", "set <percent>",
// "muted <0|1>", "step <delta>"). A play/pause, a seek and a volume change
// also change what the stand-ins report, as a real player would.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "cmd/veltrano/host.h"
#include "internal/app/app.h"
#include "internal/base/fileio.h"
#include "internal/base/jsonwire.h"
#include "internal/platform/media/fake_media.h"

namespace {

using namespace veltrano;
using platform::MediaCommand;
using platform::PlayState;

class recorder {
 public:
  explicit recorder(std::string path) : path_(std::move(path)) {}
  void operator()(const std::string& line) {
    std::lock_guard lk(mu_);
    std::ofstream(path_, std::ios::app) << line << '\n';
  }

 private:
  std::mutex mu_;
  std::string path_;
};

const char* name(MediaCommand c) {
  switch (c) {
    case MediaCommand::play: return "play";
    case MediaCommand::pause: return "pause";
    case MediaCommand::playPause: return "playPause";
    case MediaCommand::next: return "next";
    case MediaCommand::previous: return "previous";
    case MediaCommand::stop: return "stop";
  }
  return "?";
}

class scriptedPlayers : public platform::FakeMediaPlayers {
 public:
  explicit scriptedPlayers(recorder& rec) : rec_(rec) {}
  Status Control(const std::string& player, MediaCommand c) override {
    rec_(fmt::format("control {} {}", player, name(c)));
    platform::NowPlaying n = Now();
    for (auto& p : n.players) {
      if (!player.empty() && p.id != player) continue;
      if (c == MediaCommand::playPause)
        p.state = p.state == PlayState::playing ? PlayState::paused : PlayState::playing;
      if (c == MediaCommand::play) p.state = PlayState::playing;
      if (c == MediaCommand::pause) p.state = PlayState::paused;
      if (player.empty()) break;
    }
    Set(std::move(n));
    return OK();
  }
  Status Seek(const std::string& player, std::int64_t position) override {
    rec_(fmt::format("seek {} {}", player, position));
    platform::NowPlaying n = Now();
    for (auto& p : n.players)
      if (p.id == player) {
        p.position = position;
        p.positionAt = std::chrono::steady_clock::now();
      }
    Set(std::move(n));
    return OK();
  }

 private:
  recorder& rec_;
};

class scriptedMixer : public platform::FakeMixer {
 public:
  explicit scriptedMixer(recorder& rec) : rec_(rec) {}
  Status Set(int percent) override {
    rec_(fmt::format("set {}", percent));
    return FakeMixer::Set(percent);
  }
  Status SetMuted(bool muted) override {
    rec_(fmt::format("muted {}", muted ? 1 : 0));
    return FakeMixer::SetMuted(muted);
  }
  Result<platform::Volume> Step(int delta) override {
    rec_(fmt::format("step {}", delta));
    return FakeMixer::Step(delta);
  }

 private:
  recorder& rec_;
};

platform::Player playerOf(const wire::Json& j) {
  platform::Player p;
  p.id = j.value("id", "");
  p.name = j.value("name", "");
  p.title = j.value("title", "");
  p.artist = j.value("artist", "");
  const std::string state = j.value("state", "playing");
  p.state = state == "playing"  ? PlayState::playing
            : state == "paused" ? PlayState::paused
                                : PlayState::stopped;
  p.position = j.value("position", std::int64_t{-1});
  p.length = j.value("length", std::int64_t{-1});
  p.positionAt = std::chrono::steady_clock::now();
  p.canPlay = p.canPause = p.canNext = p.canPrevious = true;
  p.canSeek = j.value("canSeek", true);
  p.coverTag = j.value("cover", "");
  p.activeAt = std::chrono::steady_clock::now();
  return p;
}

// Reads the test's lines until the program ends.
void follow(std::string fifo, scriptedPlayers& players, scriptedMixer& mixer) {
  for (;;) {
    std::ifstream in(fifo);
    std::string line;
    while (std::getline(in, line)) {
      auto j = wire::Parse(line);
      if (!j.ok() || !j->is_object()) {
        std::fprintf(stderr, "fakemedia: not a command: %s\n", line.c_str());
        continue;
      }
      try {
        if (j->contains("players")) {
          platform::NowPlaying n;
          for (const auto& p : (*j)["players"]) n.players.push_back(playerOf(p));
          players.Set(std::move(n));
        }
        if (j->contains("volume")) {
          const auto& v = (*j)["volume"];
          mixer.Change({.percent = v.value("percent", 0), .muted = v.value("muted", false)});
        }
        if (j->contains("cover")) {
          auto bytes = fileio::ReadFile((*j)["cover"].get<std::string>());
          players.cover = bytes.ok() ? *bytes : std::string();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "fakemedia: %s\n", e.what());
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrano;
  const char* dirEnv = std::getenv("VELTRANO_FAKE_MEDIA");
  if (dirEnv == nullptr || argc < 4 || std::string(argv[2]) != "-data") {
    std::fprintf(stderr, "usage: VELTRANO_FAKE_MEDIA=DIR %s -console -data DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = dirEnv;
  const std::string fifo = dir + "/in";
  ::mkfifo(fifo.c_str(), 0600);
  cli::CatchStopRequests();
  recorder rec(dir + "/calls.txt");
  auto players = std::make_shared<scriptedPlayers>(rec);
  auto mixer = std::make_shared<scriptedMixer>(rec);
  std::thread([fifo, &p = *players, &m = *mixer] { follow(fifo, p, m); }).detach();

  auto made = app::App::New(argv[3], true, false, app::MediaParts{players, mixer});
  if (!made.ok()) {
    std::fprintf(stderr, "fakemedia: %s\n", made.error().message().c_str());
    return 1;
  }
  app::App& a = **made;
  a.HasDesktop = false;
  a.Announce = [](const std::string&) {};
  if (Status s = a.Start(); !s.ok()) {
    std::fprintf(stderr, "fakemedia: start: %s\n", s.error().message().c_str());
    return 1;
  }
  cli::WaitForStopRequest();
  a.Stop();
  // The reading thread may still hold the players: the process ends here.
  std::fflush(nullptr);
  std::_Exit(0);
}
