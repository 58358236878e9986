// Search over a catalog the size of a large library plus one profile's
// buttons, with the kinds of queries people type and say.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/game_names.h"
#include "internal/fuzzy/fuzzy.h"

namespace {

using veltrano::fuzzy::Item;

// The library part comes with its tokens worked out ahead when `prepared`,
// as the library hands them out; buttons never do.
std::vector<Item> Catalog(bool prepared) {
  // One generator feeds first the titles and then the buttons, so changing the number of titles
  // also changes which button labels are drawn.
  std::mt19937 rng(42);
  std::vector<Item> items;
  int i = 0;
  for (std::string& name : bench::GameTitles(5000, rng)) {
    items.push_back({.ID = "lib:" + std::to_string(i++),
                     .Name = std::move(name),
                     .Kind = "game",
                     .Platform = "Steam"});
  }
  // Two fixed titles guarantee that the "witcher 3" and "rocket league" queries have a real
  // target, whatever the random titles turn out to be.
  items.push_back({.ID = "lib:w3", .Name = "The Witcher 3: Wild Hunt", .Kind = "game"});
  items.push_back({.ID = "lib:rl", .Name = "Rocket League", .Kind = "game"});
  if (prepared)
    for (auto& item : items) veltrano::fuzzy::PrepareItem(item);
  // The buttons are added after the preparing loop, which is what keeps them unprepared in both
  // modes. The catalog then has 5,000 + 2 + 100 = 5,102 items.
  for (int b = 0; b < 100; ++b) {
    auto [name, phrase] = bench::ButtonLabel(rng);
    items.push_back({.ID = "btn:" + std::to_string(b),
                     .Name = name,
                     .Aliases = {phrase},
                     .Kind = "button",
                     .Boost = 0.04});
  }
  return items;
}

void BM_Search(benchmark::State& state, const char* query) {
  // Built outside the timed loop, so with prepared set to 1 the cost of PrepareItem doesn't show
  // in the search time.
  const std::vector<Item> items = Catalog(state.range(0) != 0);
  for (auto _ : state) {
    auto results = veltrano::fuzzy::Search(query, items, 5, 0.45);
    benchmark::DoNotOptimize(results);
  }
  state.counters["items"] = static_cast<double>(items.size());
}

BENCHMARK_CAPTURE(BM_Search, witcher_3, "witcher 3")
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, rocket_league, "rocket league")
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, gta_5, "gta 5")
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, rl, "rl")
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
// "wind" and "waker" are not among the words titles are made from, so no item can match the whole
// query.
BENCHMARK_CAPTURE(BM_Search, misheard, "the legend of zelda wind waker")
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The cost of one comparison, without the walk over the catalog.
void BM_Score(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(veltrano::fuzzy::Score("witcher 3", "The Witcher 3: Wild Hunt"));
  }
}
BENCHMARK(BM_Score);

}  // namespace

BENCHMARK_MAIN();
