// Parsing of typical sentences, and resolution against a catalog the size of
// a large library plus one profile's buttons, as the command endpoint does it.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/game_names.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/voice/parse.h"
#include "internal/voice/resolve.h"

namespace {

using veltrano::actions::Action;
using veltrano::fuzzy::Item;

// BM_Parse measures turning a sentence into an intent, and BM_ParseResolve also passes that intent
// to Resolve, which looks for a match through the Catalog interface. BenchCatalog answers from a
// list held in memory, filled from a fixed seed so that runs can be compared. The list is built
// before the loop and does not change afterwards.
const std::vector<std::string> kPlatforms = {"Steam",           "Epic",           "Windows",
                                             "Sega Genesis",    "Super Nintendo", "Nintendo 64",
                                             "Sony Playstation"};

class BenchCatalog : public veltrano::voice::Catalog {
 public:
  BenchCatalog() {
    // One generator feeds the button labels, the titles and the platforms in turn. An added or
    // removed draw therefore changes everything generated after it.
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> platform(0, kPlatforms.size() - 1);
    for (int i = 0; i < 100; ++i) {
      auto [name, phrase] = bench::ButtonLabel(rng);
      items_.push_back({.ID = "btn:" + std::to_string(i),
                        .Name = name,
                        .Aliases = {phrase},
                        .Kind = "button",
                        .Boost = 0.04});
    }
    int i = 0;
    for (std::string& name : bench::GameTitles(5000, rng)) {
      Item item{.ID = "lib:" + std::to_string(i++),
                .Name = std::move(name),
                .Kind = "game",
                .Platform = kPlatforms[platform(rng)]};
      // Called once all fields are set and before the item is moved into the list.
      veltrano::fuzzy::PrepareItem(item);
      items_.push_back(std::move(item));
    }
    // Two known titles, so that "the witcher 3" and "sonic on genesis" have something to find
    // whatever the generator yields. The first letter picks the platform: S gives Sega Genesis, T
    // gives Steam.
    for (const char* name : {"The Witcher 3: Wild Hunt", "Sonic the Hedgehog 2"}) {
      Item item{.ID = std::string("lib:") + name,
                .Name = name,
                .Kind = "game",
                .Platform = name[0] == 'S' ? "Sega Genesis" : "Steam"};
      veltrano::fuzzy::PrepareItem(item);
      items_.push_back(std::move(item));
    }
  }

  // Returns a copy of the whole list, so each call made while resolving adds that cost to the
  // measured time.
  std::vector<Item> Items() const override { return items_; }
  std::vector<Item> Pages() const override {
    return {{.ID = "p1", .Name = "Media"}, {.ID = "p2", .Name = "Games"}};
  }
  // Gives an action for any id, known or not, so this lookup can't be what makes a sentence fail.
  std::optional<Action> ActionFor(std::string_view id) const override {
    return Action{.Type = "launch", .Target = std::string(id)};
  }
  // The argument is ignored and the answer is always the last item added, the Sonic title. The
  // constructor adds items unconditionally, so back() has an element to return.
  std::optional<Item> RandomGame(std::string_view) const override { return items_.back(); }
  std::optional<Item> LastGame() const override { return items_.back(); }

 private:
  std::vector<Item> items_;
};

void BM_Parse(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    auto intent = veltrano::voice::Parse(text);
    // Keeps the compiler from dropping a parse whose result is otherwise unused.
    benchmark::DoNotOptimize(intent);
  }
}

BENCHMARK_CAPTURE(BM_Parse, phrase, "Hey Veltrano, next song please");
BENCHMARK_CAPTURE(BM_Parse, volume, "set the volume to 40 percent");
BENCHMARK_CAPTURE(BM_Parse, open, "open Spotify");
BENCHMARK_CAPTURE(BM_Parse, platform, "play Sonic on Genesis");
BENCHMARK_CAPTURE(BM_Parse, type_text, "Type Hello World, how are you today?");
BENCHMARK_CAPTURE(BM_Parse, fallback, "witcher three wild hunt");

void BM_ParseResolve(benchmark::State& state, const char* text) {
  // Built anew each time the library calls this function, but outside the loop and so not timed.
  const BenchCatalog catalog;
  for (auto _ : state) {
    auto r = veltrano::voice::Resolve(catalog, veltrano::voice::Parse(text));
    benchmark::DoNotOptimize(r);
  }
  // With 100 buttons, 5000 titles requested and the two fixed ones, this comes to 5102 if
  // GameTitles returns as many as asked for.
  state.counters["items"] = static_cast<double>(catalog.Items().size());
}

BENCHMARK_CAPTURE(BM_ParseResolve, open, "play the witcher 3");
BENCHMARK_CAPTURE(BM_ParseResolve, open_platform, "play sonic on genesis");
BENCHMARK_CAPTURE(BM_ParseResolve, fallback, "rocket league");
// Made-up words, to measure a search that should find nothing suitable.
BENCHMARK_CAPTURE(BM_ParseResolve, no_match, "open zzqx flurb");
BENCHMARK_CAPTURE(BM_ParseResolve, page, "go to the games page");
BENCHMARK_CAPTURE(BM_ParseResolve, action, "volume 30");

}  // namespace

BENCHMARK_MAIN();
