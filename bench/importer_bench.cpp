// The library store at the size of a large collection: a whole-source
// Replace with its file write, opening the saved file, and the reads that
// every search and icon request makes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/importer/library.h"

namespace {

namespace fs = std::filesystem;
using veltrano::importer::Item;
using veltrano::importer::Library;

std::vector<Item> Items(int n, const std::string& source) {
  std::vector<Item> items;
  items.reserve(n);
  for (int i = 0; i < n; ++i) {
    Item it;
    it.Name = "Game Number " + std::to_string((i * 7919) % n) + " Deluxe Edition";
    it.ID = veltrano::importer::MakeID(source, std::to_string(i));
    it.Kind = "game";
    it.Source = source;
    it.Platform = "Steam";
    it.Action = {.Type = "url", .Target = "steam://rungameid/" + std::to_string(i)};
    it.IconPath = "C:\\Program Files (x86)\\Steam\\appcache\\librarycache\\" + std::to_string(i) +
                  "_library_600x900.jpg";
    it.IconImage = true;
    items.push_back(std::move(it));
  }
  return items;
}

fs::path BenchDir() {
  fs::path dir = fs::temp_directory_path() / ("vt-importer-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void BM_Replace(benchmark::State& state) {
  const fs::path dir = BenchDir();
  const std::string path = state.range(0) ? (dir / "library.json").string() : "";
  Library lib(path);
  const std::vector<Item> items = Items(5000, "steam");
  for (auto _ : state) {
    const auto st = lib.Replace("steam", items);
    if (!st.ok()) state.SkipWithError(st.error().message().c_str());
  }
  state.counters["bytes"] = path.empty() ? 0 : static_cast<double>(fs::file_size(path));
  fs::remove_all(dir);
}
BENCHMARK(BM_Replace)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  const fs::path dir = BenchDir();
  const std::string path = (dir / "library.json").string();
  {
    Library lib(path);
    (void)lib.Replace("steam", Items(5000, "steam"));
  }
  for (auto _ : state) {
    auto lib = veltrano::importer::OpenLibrary(path);
    benchmark::DoNotOptimize(lib);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_Reads(benchmark::State& state) {
  Library lib("");
  const auto items = Items(5000, "steam");
  (void)lib.Replace("steam", items);
  std::size_t i = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(lib.Get(items[i++ % items.size()].ID));
    } else {
      benchmark::DoNotOptimize(lib.FuzzyItems());
    }
  }
}
BENCHMARK(BM_Reads)->ArgName("fuzzyItems")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
