// Latency percentiles of a Google Benchmark's timed requests, as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/percentile.h"

namespace bench {

// Sorts us (microseconds per request) and reports p50_us and p99_us.
inline void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = Percentile(us, 50);
  state.counters["p99_us"] = Percentile(us, 99);
}

}  // namespace bench
