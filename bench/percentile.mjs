// Latency percentiles of the JavaScript benches, defined as in
// bench/percentiles.h: the nearest rank, the smallest value that at least p
// percent of the samples do not exceed.

// The p-th percentile (0 < p <= 100) of samples sorted ascending; NaN for none.
export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const rank = Math.ceil((p / 100) * sorted.length);
  return sorted[Math.min(sorted.length - 1, Math.max(0, rank - 1))];
}
