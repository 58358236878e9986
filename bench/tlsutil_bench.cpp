// Costs of the certificate manager on the paths phones wait on: one full TLS
// handshake against our ECDSA P-256 certificate on loopback, and issuing a
// new server certificate when the PC's addresses change.
#include <benchmark/benchmark.h>

#include "internal/testkit/files.h"
#include "internal/tlsutil/manager.h"
#include "internal/tlsutil/testing_server.h"

namespace veltrano::tlsutil {
namespace {

// Each iteration dials the same loopback server anew, and the client checks its certificate
// against the manager's own CA for 127.0.0.1. Key and certificate setup stays before the loop, so
// it is not timed.
void BM_FullHandshake(benchmark::State& state) {
  testkit::TempDir tmp;
  Manager m(tmp.Path("tls"));
  if (!m.Load().ok() || !m.SetHosts({"127.0.0.1"}, {"localhost"}).ok()) {
    state.SkipWithError("manager setup failed");
    return;
  }
  auto ctx = MakeServerContext(m);
  testing::LoopbackTLSServer server(std::move(*ctx));
  testing::ClientOptions o;
  o.caPEM = m.CAPEM();
  o.verifyHost = "127.0.0.1";
  // Arg 0 keeps the client's default version range; any other value is both minimum and maximum,
  // so the TLS1_2_VERSION run can only negotiate TLS 1.2.
  if (state.range(0) != 0) {
    o.minVersion = static_cast<int>(state.range(0));
    o.maxVersion = static_cast<int>(state.range(0));
  }
  for (auto _ : state) {
    auto r = testing::Connect(server.Port(), o);
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
}
BENCHMARK(BM_FullHandshake)->Arg(0)->Arg(TLS1_2_VERSION)->Unit(benchmark::kMicrosecond);

void BM_SetHostsIssue(benchmark::State& state) {
  testkit::TempDir tmp;
  Manager m(tmp.Path("tls"));
  if (!m.Load().ok()) {
    state.SkipWithError("load failed");
    return;
  }
  const std::vector<std::string> names{"localhost", "desktop-7q.local"};
  bool flip = false;
  for (auto _ : state) {
    // The first pass asks for .20, the second for .21, the third for .20 again, so no call repeats
    // the address list before it.
    flip = !flip;
    auto r = m.SetHosts({"127.0.0.1", flip ? "192.168.1.20" : "192.168.1.21"}, names);
    // A false value also ends the run, so calls that issued nothing don't count as issuing.
    if (!r.ok() || !*r) {
      state.SkipWithError("no new certificate");
      break;
    }
  }
}
BENCHMARK(BM_SetHostsIssue)->Unit(benchmark::kMicrosecond);

void BM_SetHostsUnchanged(benchmark::State& state) {
  testkit::TempDir tmp;
  Manager m(tmp.Path("tls"));
  if (!m.Load().ok() || !m.SetHosts({"127.0.0.1", "192.168.1.20"}, {"localhost"}).ok()) {
    state.SkipWithError("manager setup failed");
    return;
  }
  // The setup's two addresses come back in reverse order: same set, different list.
  for (auto _ : state)
    benchmark::DoNotOptimize(m.SetHosts({"192.168.1.20", "127.0.0.1"}, {"localhost"}));
}
BENCHMARK(BM_SetHostsUnchanged);

}  // namespace
}  // namespace veltrano::tlsutil

BENCHMARK_MAIN();
