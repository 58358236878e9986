// Request latency of the phone listener over HTTPS on loopback: GET /api/rev
// as a paired phone polls it, over a kept-alive connection and with a fresh
// TLS handshake per request, and the throughput of the largest static file.
// Percentiles are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/percentiles.h"
#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/server/app.h"
#include "internal/tlsutil/manager.h"

namespace {

using namespace veltrano;

struct Fixture {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "veltrano-server-bench";
  config::Store store{"", config::Default()};
  tlsutil::Manager tls{(dir / "tls").string()};
  server::App app;
  std::atomic<std::int64_t> clock{0};
  std::unique_ptr<httpx::Server> phone;
  httpx::Headers bearer;  // a paired phone's

  Fixture() {
    if (!tls.Load().ok() || !tls.SetHosts({"127.0.0.1"}, {"localhost"}).ok()) std::abort();
    app.Store = &store;
    app.TLS = &tls;
    app.Version = "bench";
    app.Web = server::EmbeddedWeb();
    // Each request moves the clock on by a second, so the per-address API
    // budget never throttles the loop being measured.
    app.Now = [this] { return Time(std::chrono::seconds(1'700'000'000 + clock.fetch_add(1))); };
    app.Init();
    auto [device, token] = auth::NewDevice("Bench phone", "127.0.0.1", app.Now());
    if (!store
             .Update([&](config::Config& c) {
               c.Devices.push_back(device);
               return OK();
             })
             .ok())
      std::abort();
    bearer.Set("Authorization", "Bearer " + token);
    auto ctx = tlsutil::MakeServerContext(tls);
    httpx::Options o;
    o.tls = ctx->get();
    // As the program sets up its listeners.
    o.runtime = std::make_shared<httpx::Runtime>(2, 16);
    o.quick = [this](const httpx::Request& r) { return app.Quick(r); };
    auto s = httpx::Server::Listen("127.0.0.1:0", app.PhoneHandler(), o);
    if (!s.ok()) std::abort();
    phone = std::move(*s);
  }
  ~Fixture() {
    phone.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

using bench::Percentiles;

httpx::testing::DialOptions TLS() {
  httpx::testing::DialOptions o;
  o.tls = true;
  return o;
}

void BM_RevKeptAlive(benchmark::State& state) {
  auto c = httpx::testing::Client::Dial(F().phone->Addr(), TLS());
  if (!c.ok()) return state.SkipWithError(c.error().message().c_str());
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = (*c)->Do("GET", "/api/rev", F().bearer);
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r.ok() || r->status != 200) return state.SkipWithError("rev failed");
  }
  Percentiles(state, us);
}
BENCHMARK(BM_RevKeptAlive)->UseRealTime();

void BM_RevFreshHandshake(benchmark::State& state) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = httpx::testing::Fetch(F().phone->Addr(), "GET", "/api/rev", F().bearer, {}, TLS());
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r.ok() || r->status != 200) return state.SkipWithError("rev failed");
  }
  Percentiles(state, us);
}
BENCHMARK(BM_RevFreshHandshake)->UseRealTime();

void BM_StaticModule(benchmark::State& state) {
  auto c = httpx::testing::Client::Dial(F().phone->Addr(), TLS());
  if (!c.ok()) return state.SkipWithError(c.error().message().c_str());
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto r = (*c)->Do("GET", "/app/deck.js");
    if (!r.ok() || r->status != 200) return state.SkipWithError("static failed");
    bytes += static_cast<std::int64_t>(r->body.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_StaticModule)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
