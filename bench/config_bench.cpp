// Costs of the configuration package at its size limits: checking a saved
// layout, copying the record for a reader, and one update with its durable
// file write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/config/layout.h"
#include "internal/config/store.h"

namespace veltrano::config {
namespace {

// A deck at every size limit: 20 profiles of 50 pages of 60 buttons, each
// with a label, an icon, a colour, two phrases and an action.
std::vector<Profile> MaximalLayout(int profiles, int pages, int buttons) {
  std::vector<Profile> out;
  for (int p = 0; p < profiles; ++p) {
    Profile prof;
    // The counts come from the caller, so the same builder serves small decks too. BM_StoreGet,
    // for one, asks for one profile with 1 or 10 pages.
    prof.ID = NewID();
    prof.Name = "Profile " + std::to_string(p);
    for (int g = 0; g < pages; ++g) {
      Page page;
      page.ID = NewID();
      page.Name = "Page " + std::to_string(g);
      page.Columns = 4;
      for (int b = 0; b < buttons; ++b) {
        Button btn;
        btn.ID = NewID();
        btn.Label = "Button number " + std::to_string(b);
        btn.Icon = "\xF0\x9F\x8E\xAE";
        btn.Color = "#7c5cff";
        btn.Phrases = {"play something", "button " + std::to_string(b)};
        // The button number cycles through four action types, so a page of 60 holds 15 of each and
        // validation meets every kind equally. Button 5 becomes a url, button 7 a launch.
        switch (b % 4) {
          case 0:
            btn.Action.Type = "media";
            btn.Action.Target = "playpause";
            break;
          case 1:
            btn.Action.Type = "url";
            btn.Action.Target = "https://example.com/";
            break;
          case 2:
            btn.Action.Type = "keys";
            btn.Action.Target = "ctrl+shift+t";
            break;
          default:
            btn.Action.Type = "launch";
            btn.Action.Target = "C:\\Games\\game.exe";
            break;
        }
        page.Buttons.push_back(std::move(btn));
      }
      prof.Pages.push_back(std::move(page));
    }
    out.push_back(std::move(prof));
  }
  return out;
}

void BM_ValidateLayout(benchmark::State& state) {
  // The three arguments are profiles, pages per profile and buttons per page. The layout is built
  // once before the loop, so making IDs and strings isn't timed.
  const auto layout =
      MaximalLayout(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                    static_cast<int>(state.range(2)));
  for (auto _ : state) {
    Status st = ValidateLayout(layout);
    // A rejected layout would measure only the path up to the first error, so the run is marked as
    // failed instead of reporting a misleading time.
    if (!st.ok()) state.SkipWithError(st.error().message().c_str());
    benchmark::DoNotOptimize(st);
  }
  // The total across all pages: 36, 1,500 and 60,000 buttons for the three argument sets.
  state.counters["buttons"] = static_cast<double>(state.range(0) * state.range(1) * state.range(2));
}
// A typical deck, a large one, and the maximal one.
BENCHMARK(BM_ValidateLayout)
    ->Args({1, 3, 12})
    ->Args({5, 10, 30})
    ->Args({20, 50, 60})
    ->Unit(benchmark::kMicrosecond);

// Needs at least one profile, since the first one's ID becomes the active profile. The ID is read
// from c.Profiles after the move, when the parameter no longer holds the list.
Config WithProfiles(std::vector<Profile> profiles) {
  Config c = Default();
  c.Profiles = std::move(profiles);
  c.ActiveProfile = c.Profiles[0].ID;
  return c;
}

void BM_StoreGet(benchmark::State& state) {
  Store store("", WithProfiles(MaximalLayout(1, static_cast<int>(state.range(0)), 60)));
  for (auto _ : state) benchmark::DoNotOptimize(store.Get());
}
BENCHMARK(BM_StoreGet)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// One Update with the whole file written, flushed and renamed into place.
void BM_StoreUpdate(benchmark::State& state) {
  // The process ID keeps simultaneous runs apart. Clearing the folder first removes what an
  // interrupted run with the same ID may have left; a missing folder is no error.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vt-config-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  Store store(dir / "config.json",
              WithProfiles(MaximalLayout(1, static_cast<int>(state.range(0)), 60)));
  for (auto _ : state) {
    Status st = store.Update([](Config& c) {
      c.Rev++;
      return OK();
    });
    if (!st.ok()) state.SkipWithError(st.error().message().c_str());
  }
  // The size has to be read before the folder is removed, as file_size throws for a missing file.
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(dir / "config.json"));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreUpdate)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  // This holds the encoded text itself, not a path, so the loop times Load without any disk read.
  const std::string file =
      EncodeFile(WithProfiles(MaximalLayout(1, static_cast<int>(state.range(0)), 60)));
  for (auto _ : state) {
    auto r = Load(file);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_Load)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veltrano::config

BENCHMARK_MAIN();
