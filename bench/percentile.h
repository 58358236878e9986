// Latency percentiles of the benchmarks, one definition for all of them (the
// JavaScript benches use the same one, bench/percentile.mjs): the nearest
// rank, the smallest value that at least p percent of the samples do not
// exceed.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace bench {

// The p-th percentile (0 < p <= 100) of samples sorted ascending; NaN for none.
inline double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
  const std::size_t i = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return sorted[std::min(sorted.size() - 1, i)];
}

// The same of samples in any order.
inline double PercentileOf(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return Percentile(samples, p);
}

}  // namespace bench
