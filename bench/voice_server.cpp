// Voice recognised on the PC as phones meet it: the server with its real
// recognizer on a loopback listener (plain HTTP, 16 handler threads as the
// program has them), spoken audio made by espeak-ng.
//
//   bench_voice_server queue [recordings]
//     one phone sends that many recordings at once (24 unless given) while
//     a second phone asks for GET /api/state every 20 ms; reports the second
//     phone's answer times meanwhile (p50, p99, max), how long the first
//     phone's last answer took and how its answers ended.
//   bench_voice_server bigdeck [labels]
//     a profile of that many buttons (3,000 unless given) labelled with
//     made-up words, saved by a phone that has used voice before; reports
//     the time of the first voice request after the deck was saved, and
//     the process's resident memory before and after.
//   bench_voice_server coldbig [labels]
//     the same deck there from the start, and voice used for the first time.
//
// Output: one "key value" per line, for bench/voice_server.sh, which runs
// this source built on the old tree and on this one side by side. The
// bench speaks only HTTP, so that the same source builds on both.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "internal/actions/engine.h"
#include "internal/actions/fake_platform.h"
#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/importer/library.h"
#include "internal/proc/spawn_posix.h"
#include "internal/server/app.h"
#include "internal/speech/audio.h"
#include "internal/speech/recognizer.h"

namespace {

using namespace veltrano;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
void Put(const char* key, double value) { std::printf("%s %.2f\n", key, value); }

// Resident memory of this process in MB.
double RSS() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long kb = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> kb;
      break;
    }
    std::getline(in, key);
  }
  return static_cast<double>(kb) / 1024.0;
}

std::string Said(const std::string& text, const fs::path& tmp) {
  const std::string file = (tmp / "said.wav").string();
  auto run = proc::RunBrief({"espeak-ng", "-w", file, "--", text}, std::chrono::seconds(20),
                                true);
  if (!run.ok() || run->exit.code != 0) return {};
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto pcm = speech::WAVAt16k(ss.str());
  if (!pcm.ok()) return {};
  return speech::EncodeWAV(*pcm);
}

// Words that no dictionary has, pronounceable: two to four syllables.
std::string MadeUpWord(std::mt19937& rng) {
  static const char* kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n", "p", "r",
                                  "s", "t", "v", "z", "br", "kl", "tr", "sn", "gr", "pl"};
  static const char* kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ee"};
  static const char* kCodas[] = {"", "", "n", "r", "x", "sk", "m", "l"};
  std::uniform_int_distribution<int> syl(2, 4), on(0, 19), vo(0, 7), co(0, 7);
  std::string w;
  for (int i = syl(rng); i > 0; --i) {
    w += kOnsets[on(rng)];
    w += kVowels[vo(rng)];
    w += kCodas[co(rng)];
  }
  return w;
}

struct Bench {
  fs::path dir;
  std::unique_ptr<config::Store> store;
  importer::Library lib{""};
  // Actions run on a recording platform: the figures are the server's.
  actions::Engine engine{std::make_shared<actions::FakePlatform>()};
  server::App app;
  std::unique_ptr<httpx::Server> srv;
  std::vector<std::string> tokens;

  explicit Bench(int labels) {
    dir = fs::temp_directory_path() / ("veltrano-voice-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = config::Store::Open(dir / "config.json");
    store = std::move(opened.store);
    for (const char* name : {"Phone A", "Phone B"}) {
      auto [dev, token] = auth::NewDevice(name, "127.0.0.1", veltrano::Now());
      (void)store->Update([&, d = dev](config::Config& c) {
        c.Devices.push_back(d);
        return OK();
      });
      tokens.push_back(token);
    }
    app.Store = store.get();
    app.Lib = &lib;
    app.Engine = &engine;
    app.Version = "bench";
    app.DataDir = dir.string();
    app.Speech = speech::NewRecognizer(speech::DefaultOptions(""));
    app.Init();
    app.apiLimit().Rate = 1e9;
    app.apiLimit().Burst = 1e9;
    httpx::Options o;
    o.runtime = std::make_shared<httpx::Runtime>(2, 16);
    auto s = httpx::Server::Listen("127.0.0.1:0", app.PhoneHandler(), o);
    if (!s.ok()) {
      std::fprintf(stderr, "listen: %s\n", s.error().message().c_str());
      std::exit(1);
    }
    srv = std::move(*s);
    if (labels > 0) SetDeck(labels);
  }
  ~Bench() {
    srv.reset();
    fs::remove_all(dir);
  }

  // One profile with `labels` buttons of made-up names, 60 to a page,
  // saved through the layout endpoint as the editor saves it.
  void SetDeck(int labels) {
    std::mt19937 rng(7);
    config::Profile p;
    p.ID = "p1";
    p.Name = "Big";
    for (int i = 0; i < labels; ++i) {
      if (i % 60 == 0) {
        config::Page page;
        page.ID = "pg" + std::to_string(i / 60);
        page.Name = "Page " + std::to_string(i / 60 + 1);
        page.Columns = 4;
        p.Pages.push_back(page);
      }
      config::Button b;
      b.ID = "b" + std::to_string(i);
      b.Label = MadeUpWord(rng) + " " + MadeUpWord(rng);
      b.Action.Type = "media";
      b.Action.Target = "mute";
      p.Pages.back().Buttons.push_back(b);
    }
    const auto rev = store->Get().Rev;
    wire::Json j = wire::Json::object();
    j["baseRev"] = rev;
    j["activeProfile"] = "p1";
    j["profiles"] = wire::Array(std::vector<config::Profile>{p});
    auto r = Do(0, "PUT", "/api/layout", wire::Encode(j), "application/json");
    if (!r.ok() || r->status != 200) {
      std::fprintf(stderr, "layout: %s\n", r.ok() ? r->body.c_str() : r.error().message().c_str());
      std::exit(1);
    }
  }

  Result<httpx::testing::ClientResponse> Do(int phone, const std::string& method,
                                            const std::string& target, std::string body = {},
                                            const std::string& type = {},
                                            httpx::testing::Client* c = nullptr) {
    httpx::Headers h;
    h.Set("Authorization", "Bearer " + tokens[phone]);
    if (!type.empty()) h.Set("Content-Type", type);
    if (c != nullptr) return c->Do(method, target, std::move(h), std::move(body));
    httpx::testing::DialOptions o;
    o.timeout = std::chrono::seconds(120);
    return httpx::testing::Fetch(srv->Addr(), method, target, std::move(h), std::move(body), o);
  }
};

int Queue(int recordings) {
  Bench b(0);
  const std::string wav = Said("volume thirty", b.dir);
  if (wav.empty()) {
    std::fprintf(stderr, "espeak-ng gave no audio\n");
    return 1;
  }
  // The model loads at the first use: not part of the figures.
  auto warm = b.Do(0, "POST", "/api/voice?profileId=", wav, "audio/wav");
  if (!warm.ok()) {
    std::fprintf(stderr, "voice: %s\n", warm.error().message().c_str());
    return 1;
  }

  std::atomic<int> left{recordings};
  std::mutex mu;
  std::map<int, int> statuses;
  const auto start = Clock::now();
  Clock::time_point lastAnswer;
  std::vector<std::thread> senders;
  for (int i = 0; i < recordings; ++i)
    senders.emplace_back([&] {
      auto r = b.Do(0, "POST", "/api/voice?profileId=", wav, "audio/wav");
      std::lock_guard lk(mu);
      ++statuses[r.ok() ? r->status : 0];
      lastAnswer = std::max(lastAnswer, Clock::now());
      --left;
    });

  std::vector<double> state;
  auto dial = httpx::testing::Client::Dial(b.srv->Addr());
  if (!dial.ok()) return 1;
  while (left > 0 || state.size() < 50) {
    const auto t0 = Clock::now();
    auto r = b.Do(1, "GET", "/api/state", {}, {}, dial->get());
    if (!r.ok() || r->status != 200) {
      std::fprintf(stderr, "state: %s\n", r.ok() ? r->body.c_str() : r.error().message().c_str());
      return 1;
    }
    state.push_back(Ms(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : senders) t.join();
  Put("state_requests", static_cast<double>(state.size()));
  std::sort(state.begin(), state.end());
  Put("state_p50_ms", bench::Percentile(state, 50));
  Put("state_p99_ms", bench::Percentile(state, 99));
  Put("state_max_ms", state.back());
  Put("voice_last_answer_ms", Ms(lastAnswer - start));
  for (auto [status, n] : statuses) std::printf("voice_status_%d %d\n", status, n);
  return 0;
}

int BigDeck(int labels, bool cold) {
  Bench b(0);
  const std::string wav = Said("volume thirty", b.dir);
  if (wav.empty()) return 1;
  double before = 0;
  if (cold) {
    b.SetDeck(labels);
    before = RSS();
  } else {
    // A first request on the default deck loads the model, as a phone that
    // used voice before the deck grew has it.
    auto warm = b.Do(0, "POST", "/api/voice?profileId=", wav, "audio/wav");
    if (!warm.ok()) return 1;
    before = RSS();
    b.SetDeck(labels);
    // A phone reloads its deck after a change; its user speaks a moment
    // later.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  const auto t0 = Clock::now();
  auto r = b.Do(0, "POST", "/api/voice?profileId=p1", wav, "audio/wav");
  const double took = Ms(Clock::now() - t0);
  if (!r.ok()) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Put("bigdeck_labels", labels);
  Put("bigdeck_first_voice_ms", took);
  Put("bigdeck_status", r->status);
  Put("rss_before_mb", before);
  Put("rss_after_mb", RSS());
  // The request after: the grammar is ready.
  const auto t1 = Clock::now();
  r = b.Do(0, "POST", "/api/voice?profileId=p1", wav, "audio/wav");
  Put("bigdeck_second_voice_ms", Ms(Clock::now() - t1));
  Put("rss_end_mb", RSS());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "queue";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "queue") return Queue(n > 0 ? n : 24);
  if (mode == "bigdeck" || mode == "coldbig")
    return BigDeck(n > 0 ? n : 3000, mode == "coldbig");
  std::fprintf(stderr,
               "usage: bench_voice_server queue [recordings] | bigdeck [labels] | coldbig [labels]\n");
  return 2;
}
