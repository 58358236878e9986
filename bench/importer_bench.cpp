// The library store at the size of a large collection: a whole-source
// Replace with its file write, opening the saved file, and the reads that
// every search and icon request makes. And the importers over large
// installations: a Steam import of 2,000 app manifests in two library
// folders, a walk of 1,000 application entries and one of 1,000 Start menu
// shortcuts. Goal: each under 200 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/formats/testing_lnk.h"
#include "internal/importer/library.h"
#include "internal/importer/startmenu.h"
#include "internal/importer/steam.h"

namespace {

namespace fs = std::filesystem;
using veltrano::importer::Item;
using veltrano::importer::Library;

std::vector<Item> Items(int n, const std::string& source) {
  std::vector<Item> items;
  items.reserve(n);
  for (int i = 0; i < n; ++i) {
    Item it;
    // Multiplying by the prime 7919 modulo n shuffles the numbers: with n = 5000, items 0, 1 and 2
    // get 0, 2919 and 838. Names stay distinct as long as n is not a multiple of 7919. The product
    // is an int, so i must not exceed 271,181.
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

// Each call in one process returns the same path, and the library may call a benchmark function
// several times while it settles on an iteration count. That is why every user of the folder
// removes it at the end: the next call then starts from an empty one.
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
  // Read before the folder goes, since file_size throws when the file is missing.
  state.counters["bytes"] = path.empty() ? 0 : static_cast<double>(fs::file_size(path));
  fs::remove_all(dir);
}
BENCHMARK(BM_Replace)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  const fs::path dir = BenchDir();
  const std::string path = (dir / "library.json").string();
  {
    // The scope ends this Library before the timing starts, so the loop opens a file that no other
    // Library object is still using.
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
      // The index wraps around, so the lookups go through all 5,000 IDs in turn rather than asking
      // for one item again and again.
      benchmark::DoNotOptimize(lib.Get(items[i++ % items.size()].ID));
    } else {
      benchmark::DoNotOptimize(lib.FuzzyItems());
    }
  }
}
BENCHMARK(BM_Reads)->ArgName("fuzzyItems")->Arg(0)->Arg(1);

// Creates the parent folders first, because an ofstream doesn't. The stream is a temporary that
// closes at the end of the statement, so the file is complete on return. Binary mode keeps the
// shortcut bytes unchanged.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A Steam folder with a second library; manifests as Steam writes them.
void BM_SteamImport(benchmark::State& state) {
  const fs::path dir = BenchDir();
  const fs::path root = dir / "Steam";
  const fs::path second = dir / "SteamLibrary";
  Write(root / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() +
            "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + second.string() +
            "\"\n\t}\n}\n");
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(100000 + i);
    const fs::path lib = (i % 2 ? second : root) / "steamapps";
    Write(lib / ("appmanifest_" + id + ".acf"),
          "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id +
              "\"\n\t\"universe\"\t\t\"1\"\n\t\"name\"\t\t\"Game Number " + id +
              "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Game " + id +
              "\"\n\t\"SizeOnDisk\"\t\t\"123456789\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"" +
              id + "1\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"6588431453127565958\"\n\t\t}\n\t}\n"
              "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n");
    if (i % 3 == 0)
      Write(root / "appcache" / "librarycache" / (id + "_library_600x900.jpg"), "jpg");
  }
  std::size_t found = 0;
  for (auto _ : state) found = veltrano::importer::SteamGames(root.string()).size();
  if (found != static_cast<std::size_t>(n)) state.SkipWithError("manifests missing");
  fs::remove_all(dir);
}
BENCHMARK(BM_SteamImport)->Arg(2000)->Unit(benchmark::kMillisecond);

// Application entries in the user's folder and the system's, some in
// subfolders, with localised names and a TryExec check on the search path.
void BM_DesktopWalk(benchmark::State& state) {
  const fs::path dir = BenchDir();
  const fs::path user = dir / "home" / "applications";
  const fs::path system = dir / "usr" / "applications";
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    const std::string name = "App " + std::to_string(i);
    // Of 1,000 entries, 250 go to the user's folder, 250 to the vendor subfolder and 500 directly
    // into the system's folder. File names carry the number, so no entry hides another and all n
    // are expected back.
    const fs::path file = i % 4 == 0   ? user / ("org.example.app" + std::to_string(i) + ".desktop")
                          : i % 4 == 1 ? system / "vendor" / ("app" + std::to_string(i) + ".desktop")
                                       : system / ("app" + std::to_string(i) + ".desktop");
    // The action group at the end has its own Name and Exec lines, so a reader has to keep groups
    // apart to get the entry's own values.
    Write(file, "[Desktop Entry]\nVersion=1.0\nType=Application\nName=" + name +
                    "\nName[de]=Anwendung " + std::to_string(i) + "\nName[fr]=Appli " +
                    std::to_string(i) + "\nComment=Does things\nExec=app" + std::to_string(i) +
                    " %U\nTryExec=sh\nIcon=app\nTerminal=false\nCategories=Utility;\n"
                    "MimeType=text/plain;\nKeywords=a;b;c;\n\n[Desktop Action new]\nName=New\n"
                    "Exec=app --new\n");
  }
  veltrano::importer::AppsMenu menu =
      veltrano::importer::CurrentAppsMenu({user.string(), system.string()});
  // Set explicitly so that the run doesn't depend on the machine's language; de_DE selects the
  // Name[de] line.
  menu.locale = "de_DE.UTF-8";
  std::size_t found = 0;
  for (auto _ : state) found = veltrano::importer::WalkDesktopEntries(menu).size();
  if (found != static_cast<std::size_t>(n)) state.SkipWithError("entries missing");
  fs::remove_all(dir);
}
BENCHMARK(BM_DesktopWalk)->Arg(1000)->Unit(benchmark::kMillisecond);

// Start menu shortcuts as Windows lays them out: the user's and all users'
// folders, a folder per vendor, uninstallers and read-me links among them,
// some names in both places, and a Startup folder that is left out.
void BM_ShortcutWalk(benchmark::State& state) {
  const fs::path dir = BenchDir();
  const fs::path user = dir / "Roaming" / "Programs";
  const fs::path all = dir / "ProgramData" / "Programs";
  const int n = static_cast<int>(state.range(0));
  int apps = 0;
  for (int i = 0; i < n; ++i) {
    veltrano::formats::lnkgen::Recipe s;
    s.idList = s.linkInfo = true;
    s.basePath = "C:\\Program Files\\Vendor " + std::to_string(i / 10) + "\\";
    s.suffix = "app" + std::to_string(i) + ".exe";
    s.workingDir = "C:\\Program Files\\Vendor " + std::to_string(i / 10);
    s.tracker = true;
    const std::string vendor = "Vendor " + std::to_string(i / 10);
    std::string name = "App " + std::to_string(i);
    if (i % 10 == 9) {
      name = "Uninstall " + name;
    } else if (i % 25 == 0) {
      name = "Startup/" + name;
    } else {
      ++apps;
    }
    const fs::path file = (i % 3 == 0 ? all : user) / vendor / (name + ".lnk");
    Write(file, veltrano::formats::lnkgen::Build(s));
  }
  std::size_t found = 0;
  for (auto _ : state)
    found = veltrano::importer::WalkShortcuts({user.string(), all.string()}).size();
  if (found != static_cast<std::size_t>(apps)) state.SkipWithError("shortcuts missing");
  fs::remove_all(dir);
}
BENCHMARK(BM_ShortcutWalk)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
