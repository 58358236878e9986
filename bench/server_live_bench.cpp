// A phone's pointer input on the PC side, over loopback with TLS, the live
// connection beside the old way of sending the same input (one HTTPS
// request per event, a "keys" button run), in the same run:
//   BM_LiveVsRequestLatency  from the moment the phone sends an event to the
//                            moment the PC injects it (the pointer's Move, or
//                            the platform's key combo), alternating the two
//                            ways every 3 ms; p50/p99 of each in microseconds
//                            and the ratio of their p99s. The time includes the
//                            phone's side of TLS and loopback, so the PC's
//                            own share is below it.
//   BM_LiveVsRequestCPU      120 events a second for VELTRANO_LIVE_SECONDS
//                            (default 10) each way: the CPU the PC's side
//                            used (the process less the sending thread), in
//                            percent of one core, and the ratio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "internal/actions/engine.h"
#include "internal/actions/fake_platform.h"
#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/httpx/testing_websocket.h"
#include "internal/importer/library.h"
#include "internal/server/app.h"
#include "internal/tlsutil/manager.h"

namespace {

using namespace veltrano;
using Clock = std::chrono::steady_clock;

std::int64_t Nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Notes when the last injection happened and how many there were.
struct injected {
  std::atomic<std::int64_t> at{0};
  std::atomic<std::uint64_t> count{0};
  void note() {
    at.store(Nanos(Clock::now()));
    count.fetch_add(1);
  }
  // Spins until the count passes `n`: the injection time.
  std::int64_t waitPast(std::uint64_t n) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (count.load() <= n && Clock::now() < end) std::this_thread::yield();
    return at.load();
  }
};

class timedPointer : public server::Pointer {
 public:
  explicit timedPointer(injected& i) : i_(i) {}
  Status Move(int, int) override {
    i_.note();
    return OK();
  }
  Status Button(server::PointerButton, bool) override { return OK(); }
  Status Scroll(int, int) override { return OK(); }

 private:
  injected& i_;
};

class timedPlatform : public actions::FakePlatform {
 public:
  explicit timedPlatform(injected& i) : i_(i) {}
  Status SendCombo(const actions::Combo& c) override {
    i_.note();
    // Not recorded: the recording would grow without bound over the run.
    (void)c;
    return OK();
  }

 private:
  injected& i_;
};

struct Fixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("veltrano-live-bench-" + std::to_string(::getpid()));
  injected moves, combos;
  std::unique_ptr<config::Store> store;
  importer::Library lib{""};
  std::shared_ptr<timedPlatform> platform = std::make_shared<timedPlatform>(combos);
  actions::Engine engine{platform};
  tlsutil::Manager tls{(dir / "tls").string()};
  server::App app;
  std::atomic<std::int64_t> clock{0};
  std::unique_ptr<httpx::Server> phone;
  std::string token;

  Fixture() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = config::Store::Open(dir / "config.json");
    if (!opened.status.ok()) std::abort();
    store = std::move(opened.store);
    if (!tls.Load().ok() || !tls.SetHosts({"127.0.0.1"}, {"localhost"}).ok()) std::abort();
    app.Store = store.get();
    app.Lib = &lib;
    app.Engine = &engine;
    app.TLS = &tls;
    app.Version = "bench";
    app.Pointer = std::make_shared<timedPointer>(moves);
    // The per-address API budget must not throttle the old way's requests.
    app.Now = [this] { return Time(std::chrono::seconds(1'700'000'000 + clock.fetch_add(1))); };
    app.Init();
    auto [dev, t] = auth::NewDevice("Bench phone", "127.0.0.1", app.Now());
    token = t;
    Status st = store->Update([&, d = dev](config::Config& c) {
      c.Devices.push_back(d);
      config::Button b;
      b.ID = "b00000000key";
      b.Label = "Right";
      b.Action.Type = "keys";
      b.Action.Target = "right";
      c.Profiles.front().Pages.front().Buttons.push_back(b);
      c.Rev++;
      return OK();
    });
    if (!st.ok()) std::abort();
    auto ctx = tlsutil::MakeServerContext(tls);
    httpx::Options o;
    o.tls = ctx->get();
    auto s = httpx::Server::Listen("127.0.0.1:0", app.PhoneHandler(), o);
    if (!s.ok()) std::abort();
    phone = std::move(*s);
  }
  ~Fixture() {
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

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

struct Ways {
  std::unique_ptr<httpx::testing::WsClient> live;
  std::unique_ptr<httpx::testing::Client> http;
  std::string runBody = R"({"buttonId":"b00000000key"})";
};

bool Dial(benchmark::State& state, Ways& w) {
  httpx::testing::DialOptions o;
  o.tls = true;
  auto ws = httpx::testing::WsClient::Dial(F().phone->Addr(), "/api/live", F().Auth(), o);
  auto c = httpx::testing::Client::Dial(F().phone->Addr(), o);
  if (!ws.ok() || !c.ok()) {
    state.SkipWithError("dial failed");
    return false;
  }
  w.live = std::move(*ws);
  w.http = std::move(*c);
  if (auto r = w.live->Read(); !r.ok()) {
    state.SkipWithError("no ready message");
    return false;
  }
  return true;
}

// One event each way; false when either failed.
bool LiveMove(Ways& w, double* us) {
  const auto n = F().moves.count.load();
  const auto t0 = Clock::now();
  if (auto st = w.live->Send(R"({"t":"move","dx":1,"dy":0})"); !st.ok()) {
    std::fprintf(stderr, "live: %s\n", st.error().message().c_str());
    return false;
  }
  const std::int64_t at = F().moves.waitPast(n);
  if (us) *us = static_cast<double>(at - Nanos(t0)) / 1000.0;
  return F().moves.count.load() > n;
}

bool RequestKey(Ways& w, double* us) {
  const auto n = F().combos.count.load();
  const auto t0 = Clock::now();
  auto r = w.http->Do("POST", "/api/run", F().Auth(), w.runBody);
  if (!r.ok() || r->status != 200) {
    std::fprintf(stderr, "run: %s\n", r.ok() ? r->body.c_str() : r.error().message().c_str());
    return false;
  }
  const std::int64_t at = F().combos.waitPast(n);
  if (us) *us = static_cast<double>(at - Nanos(t0)) / 1000.0;
  return true;
}

void Report(benchmark::State& state, const char* name, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters[std::string(name) + "_p50_us"] = bench::Percentile(us, 50);
  state.counters[std::string(name) + "_p99_us"] = bench::Percentile(us, 99);
}

void BM_LiveVsRequestLatency(benchmark::State& state) {
  Ways w;
  if (!Dial(state, w)) return;
  std::vector<double> live, http;
  for (auto _ : state) {
    // At a phone's pace (and within a connection's message budget): each
    // event finds the PC waiting, as the first move after a pause does.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    state.ResumeTiming();
    double a = 0, b = 0;
    if (!LiveMove(w, &a)) return state.SkipWithError("a live move was lost");
    if (!RequestKey(w, &b)) return state.SkipWithError("a key request failed");
    live.push_back(a);
    http.push_back(b);
  }
  Report(state, "live", live);
  Report(state, "request", http);
  state.counters["request_over_live_p99"] =
      state.counters["request_p99_us"] / state.counters["live_p99_us"];
}
BENCHMARK(BM_LiveVsRequestLatency)->UseRealTime()->Iterations(2000);

double CPUSeconds(int who) {
  timespec ts{};
  clock_gettime(who, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The CPU the server's threads used while `send` ran 120 times a second
// for the run's length, in percent of one core.
template <class Send>
double ServerCPU(int seconds, Send&& send) {
  const double proc0 = CPUSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double self0 = CPUSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  const auto period = std::chrono::microseconds(1'000'000 / 120);
  const int events = seconds * 120;
  for (int i = 0; i < events; ++i) {
    std::this_thread::sleep_until(start + period * i);
    if (!send()) return -1;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double server = (CPUSeconds(CLOCK_PROCESS_CPUTIME_ID) - proc0) -
                        (CPUSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
  return 100.0 * server / wall;
}

void BM_LiveVsRequestCPU(benchmark::State& state) {
  int seconds = 10;
  if (const char* s = std::getenv("VELTRANO_LIVE_SECONDS")) seconds = std::max(1, std::atoi(s));
  for (auto _ : state) {
    // Fresh connections for each way: one left idle through the other's run
    // would be closed as idle.
    Ways a, b;
    if (!Dial(state, a)) return;
    const double live = ServerCPU(seconds, [&] {
      return a.live->Send(R"({"t":"move","dx":1,"dy":0})").ok();
    });
    if (live < 0) return state.SkipWithError("a live move was lost");
    if (!Dial(state, b)) return;
    const double http = ServerCPU(seconds, [&] {
      auto r = b.http->Do("POST", "/api/run", F().Auth(), b.runBody);
      return r.ok() && r->status == 200;
    });
    if (http < 0) return state.SkipWithError("a key request failed");
    state.counters["seconds_each"] = seconds;
    state.counters["live_cpu_pct"] = live;
    state.counters["request_cpu_pct"] = http;
    state.counters["request_over_live_cpu"] = http / live;
  }
}
BENCHMARK(BM_LiveVsRequestCPU)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
