// Key combo parsing runs for every "keys" validation (each layout save checks
// every button) and for every key press, so it should stay in the microseconds.
#include <benchmark/benchmark.h>

#include "internal/actions/action.h"
#include "internal/actions/combo.h"

namespace {

using veltrano::actions::ParseCombo;

void BM_ParseComboTyped(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseCombo("Ctrl+Shift+T"));
}
BENCHMARK(BM_ParseComboTyped);

void BM_ParseComboSpoken(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseCombo("control shift page down"));
}
BENCHMARK(BM_ParseComboSpoken);

void BM_ParseComboSpokenFKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseCombo("alt f four"));
}
BENCHMARK(BM_ParseComboSpokenFKey);

void BM_ParseComboError(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseCombo("ctrl+c+v"));
}
BENCHMARK(BM_ParseComboError);

void BM_ValidateMacro50(benchmark::State& state) {
  veltrano::actions::Action m{.Type = "macro"};
  for (int i = 0; i < 50; ++i) m.Steps.push_back({.Type = "keys", .Target = "ctrl+shift+esc"});
  for (auto _ : state) benchmark::DoNotOptimize(m.Validate());
}
BENCHMARK(BM_ValidateMacro50);

}  // namespace

BENCHMARK_MAIN();
