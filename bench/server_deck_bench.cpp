// The deck endpoints over a kept-alive HTTPS connection on loopback:
//   BM_RunNone    press-to-reply latency of POST /api/run for a "none" button
//                 (guard, device token, configuration copy, engine, reply)
//   BM_RunMedia   the same for a media key, which reaches the (recording)
//                 platform before the reply
//   BM_SaveLayout PUT /api/layout of the largest deck a 512 KiB body holds,
//                 within every layout limit, with the atomic write of
//                 config.json (temporary file, flush, rename)
// Percentiles are reported as counters in microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/percentiles.h"
#include "internal/actions/engine.h"
#include "internal/actions/fake_platform.h"
#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/importer/library.h"
#include "internal/server/app.h"
#include "internal/tlsutil/manager.h"

namespace {

using namespace veltrano;

actions::Action Act(std::string type, std::string target = {}) {
  actions::Action a;
  a.Type = std::move(type);
  a.Target = std::move(target);
  return a;
}

config::Button Btn(std::string id, std::string label, actions::Action a) {
  config::Button b;
  b.ID = std::move(id);
  b.Label = std::move(label);
  b.Action = std::move(a);
  return b;
}

// Twelve zero-padded hex digits and the terminator fill the 13 bytes: 255 becomes "0000000000ff".
// Distinct non-negative numbers give distinct IDs.
std::string Hex12(int n) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%012x", n);
  return buf;
}

struct Fixture {
  // The process id keeps two runs at the same time out of each other's folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("veltrano-deck-bench-" + std::to_string(::getpid()));
  std::unique_ptr<config::Store> store;
  importer::Library lib{""};
  std::shared_ptr<actions::FakePlatform> fake = std::make_shared<actions::FakePlatform>();
  // Built from fake, so it must stay declared after it: members are initialized in order of
  // declaration.
  actions::Engine engine{fake};
  tlsutil::Manager tls{(dir / "tls").string()};
  server::App app;
  // Atomic because app.Now advances it from whichever thread asks for the time.
  std::atomic<std::int64_t> clock{0};
  std::unique_ptr<httpx::Server> phone;
  std::string token;

  Fixture() {
    // Process ids are reused, so a folder left by an earlier run could otherwise supply an old
    // config.json.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = config::Store::Open(dir / "config.json");
    if (!opened.status.ok()) std::abort();
    store = std::move(opened.store);
    if (!tls.Load().ok() || !tls.SetHosts({"127.0.0.1"}, {"localhost"}).ok()) std::abort();
    // The app is given plain pointers to this fixture's members, so they must outlive the listener
    // that runs its handlers.
    app.Store = store.get();
    app.Lib = &lib;
    app.Engine = &engine;
    app.TLS = &tls;
    app.Version = "bench";
    // Each reading moves the clock on by a second, so the per-address API
    // budget never throttles the loop being measured.
    app.Now = [this] { return Time(std::chrono::seconds(1'700'000'000 + clock.fetch_add(1))); };
    app.Init();

    // The device goes into the configuration below, and the token goes to the client, which sends
    // it with each request through Auth. app.Now must already be set here.
    auto [dev, t] = auth::NewDevice("Bench phone", "127.0.0.1", app.Now());
    token = t;
    Status st = store->Update([&, d = dev](config::Config& c) {
      c.Devices.push_back(d);
      c.Settings.AllowPhoneEdit = true;
      // Relies on the configuration of a fresh store having at least one profile with one page, as
      // front() on an empty list is undefined.
      auto& buttons = c.Profiles.front().Pages.front().Buttons;
      buttons.push_back(Btn("b0000000none", "Nothing", Act("none")));
      buttons.push_back(Btn("b000000media", "Mute", Act("media", "mute")));
      c.Rev++;
      return OK();
    });
    if (!st.ok()) std::abort();

    auto ctx = tlsutil::MakeServerContext(tls);
    httpx::Options o;
    o.tls = ctx->get();
    // Port 0 lets the system pick a free port; the clients learn the real one from Addr().
    auto s = httpx::Server::Listen("127.0.0.1:0", app.PhoneHandler(), o);
    if (!s.ok()) std::abort();
    phone = std::move(*s);
  }
  ~Fixture() {
    // Stops the listener before its folder is removed and before the members its handlers use are
    // destroyed.
    phone.reset();
    std::filesystem::remove_all(dir);
  }

  httpx::Headers Auth() const {
    httpx::Headers h;
    h.Set("Authorization", "Bearer " + token);
    h.Set("Content-Type", "application/json");
    return h;
  }
};

// Built on first use and shared by the benchmarks here, so what one of them changes in the store
// is seen by the next.
Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

using bench::Percentiles;

// Null means that the error is already reported on state, and the caller just returns. The call to
// F() may build the whole fixture, which is why dialling belongs before the timed loop.
std::unique_ptr<httpx::testing::Client> Dial(benchmark::State& state) {
  httpx::testing::DialOptions o;
  o.tls = true;
  auto c = httpx::testing::Client::Dial(F().phone->Addr(), o);
  if (!c.ok()) {
    state.SkipWithError(c.error().message().c_str());
    return nullptr;
  }
  return std::move(*c);
}

// Sends the same press over one connection and times each request by itself, since percentiles
// need single samples and not the framework's average. The reply is checked after t1, so the check
// is not in the sample.
void Press(benchmark::State& state, const std::string& buttonId) {
  auto c = Dial(state);
  if (!c) return;
  const std::string body = R"({"buttonId":")" + buttonId + R"("})";
  const httpx::Headers h = F().Auth();
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = c->Do("POST", "/api/run", h, body);
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok() || r->status != 200) return state.SkipWithError("run failed");
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  Percentiles(state, us);
  // The framework may call this function several times with growing iteration counts; clearing
  // keeps the recorded calls from piling up across them.
  F().fake->ClearCalls();
}

void BM_RunNone(benchmark::State& state) { Press(state, "b0000000none"); }
// Wall time is used because the server's share of the work runs on other threads, which this
// thread's CPU time would leave out.
BENCHMARK(BM_RunNone)->UseRealTime();

void BM_RunMedia(benchmark::State& state) { Press(state, "b000000media"); }
BENCHMARK(BM_RunMedia)->UseRealTime();

// The largest deck, by whole pages of 60 buttons, whose request stays under
// the 512 KiB body limit.
std::vector<config::Profile> MaximalDeck(std::size_t* bytes, int* buttons) {
  std::vector<config::Profile> best;
  // One counter serves profiles, pages and buttons, so no ID repeats: the first profile gets 1,
  // its first page 2, that page's buttons 3 to 62, and the next page 63.
  int id = 0;
  std::vector<config::Profile> deck;
  for (int p = 0; p < 20; ++p) {
    config::Profile profile;
    profile.ID = Hex12(++id);
    profile.Name = "Profile " + std::to_string(p + 1);
    deck.push_back(profile);
    for (int g = 0; g < 50; ++g) {
      config::Page page;
      page.ID = Hex12(++id);
      page.Name = "Page " + std::to_string(g + 1);
      page.Columns = 4;
      for (int b = 0; b < 60; ++b)
        page.Buttons.push_back(
            Btn(Hex12(++id), "Button " + std::to_string(b + 1), Act("keys", "ctrl+shift+f5")));
      deck.back().Pages.push_back(std::move(page));
      // Has the same keys as the request in BM_SaveLayout, so the measured size includes the
      // wrapping and not just the profiles.
      wire::Json j = {
          {"baseRev", 1}, {"activeProfile", deck[0].ID}, {"profiles", wire::Array(deck)}};
      std::size_t size = wire::Encode(j).size();
      // The page just added went over the limit, so the deck from before it is returned, with the
      // size and count that were stored along with it. A size equal to the limit still fits.
      if (size > server::kMaxBody) {
        return best;
      }
      best = deck;
      *bytes = size;
      *buttons = 0;
      for (const auto& pr : best)
        for (const auto& pg : pr.Pages) *buttons += static_cast<int>(pg.Buttons.size());
    }
  }
  // Reached only if all 20 profiles of 50 pages, 60000 buttons in total, stay within the limit.
  return best;
}

void BM_SaveLayout(benchmark::State& state) {
  std::size_t bytes = 0;
  int buttons = 0;
  const auto deck = MaximalDeck(&bytes, &buttons);
  // Dialled after the deck is built, which takes longer than the server
  // lets a new connection sit idle.
  auto c = Dial(state);
  if (!c) return;
  const httpx::Headers h = F().Auth();
  std::vector<double> us;
  for (auto _ : state) {
    // Building and encoding the body is kept out of the framework's time. It is done anew each
    // round because the revision is read fresh from the store, which a save may have moved on, and
    // because the string is moved into the request.
    state.PauseTiming();
    wire::Json j = {{"baseRev", F().store->Get().Rev},
                    {"activeProfile", deck[0].ID},
                    {"profiles", wire::Array(deck)}};
    std::string body = wire::Encode(j);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto r = c->Do("PUT", "/api/layout", h, std::move(body));
    auto t1 = std::chrono::steady_clock::now();
    if (!r.ok() || r->status != 200) {
      // A refused save is explained by the reply's body, a failed connection by the client's own
      // error.
      std::string why = r.ok() ? r->body : r.error().message();
      return state.SkipWithError(("save failed: " + why).c_str());
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  Percentiles(state, us);
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["buttons"] = buttons;
}
// Keep this registered after the two press benchmarks: the deck it saves does not contain their
// buttons. The millisecond unit applies to the framework's times, while the percentile counters
// stay in microseconds.
BENCHMARK(BM_SaveLayout)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
