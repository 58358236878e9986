// The request guard runs these on every HTTP request.
#include <benchmark/benchmark.h>

#include "internal/netutil/netutil.h"

namespace veltrano::netutil {
namespace {

void BM_RemoteAllowed(benchmark::State& state) {
  // One address of each form: private IPv4, link-local IPv6 with a zone, public IPv4, and a
  // private IPv4 address mapped into IPv6.
  const char* remotes[] = {"192.168.1.30:51000", "[fe80::1%12]:51000", "8.8.8.8:443",
                           "[::ffff:10.0.0.5]:80"};
  for (auto _ : state)
    for (const char* r : remotes) benchmark::DoNotOptimize(RemoteAllowed(r));
  // Four checks per iteration, so the rate counts single addresses; the factor must follow the
  // length of the array.
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_RemoteAllowed);

void BM_IsLoopback(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(IsLoopback("127.0.0.1:51000"));
    benchmark::DoNotOptimize(IsLoopback("[::1]:51000"));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_IsLoopback);

void BM_HostAllowed(benchmark::State& state) {
  // The name is in capitals while the first host is in lower case with a suffix and a port, so the
  // comparison has to deal with those differences. Built once, outside the timing.
  const std::vector<std::string> names{"DESKTOP-7Q"};
  const char* hosts[] = {"desktop-7q.local:8765", "192.168.1.20:8765", "localhost:8766",
                         "evil.example.com"};
  for (auto _ : state)
    for (const char* h : hosts) benchmark::DoNotOptimize(HostAllowed(h, names));
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_HostAllowed);

void BM_LANAddrsSystem(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LANAddrs());
}
BENCHMARK(BM_LANAddrsSystem);

}  // namespace
}  // namespace veltrano::netutil

BENCHMARK_MAIN();
