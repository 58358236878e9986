// A big library end to end: a generated LaunchBox folder and library.json of
// LaunchBox games, Steam games and apps-menu entries mixed, and the figures of
// the server working on it.
//
//   bench_big_library gen <dir> <items>
//     writes <dir>/LaunchBox (80% of the items, over 24 platforms) and
//     <dir>/data/library.json (those games imported, plus 15% Steam games and
//     5% apps), and prints the file's size.
//   bench_big_library serve <dir> [rounds]
//     opens <dir>/data/library.json and measures, over HTTPS on loopback with
//     one kept-alive phone connection: GET /api/search and POST /api/command
//     (p50, p99), a page of GET /api/library; checks that every search and
//     command gives exactly the results of scoring the whole catalog; then
//     imports the LaunchBox folder through the settings API while the phone
//     keeps searching, and reports the import's time and the phone's slowest
//     answer meanwhile; also the five queries whose searches took longest.
//   bench_big_library search <dir> [rounds]
//     the library's own search alone over the same queries, p50 and p99,
//     for running under a profiler.
//
// Output: one "key value" per line, for bench/big_library.sh. Commands run
// without an action engine: the reply to a matched command is the "cannot
// run" answer, after the same resolving.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/game_names.h"
#include "bench/percentile.h"
#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/importer/launchbox.h"
#include "internal/importer/library.h"
#include "internal/server/app.h"
#include "internal/server/command.h"
#include "internal/tlsutil/manager.h"

namespace {

using namespace veltrano;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Put(const char* key, double value) { std::printf("%s %.2f\n", key, value); }

// Titles as big collections have them: common words in many combinations,
// and names of their own (a made-up word), so that the catalog has tens of
// thousands of distinct words as real ones do.
std::vector<std::string> Titles(int n, std::mt19937& rng) {
  std::vector<std::string> titles = bench::GameTitles(n, rng);
  static const char* kSyllables[] = {"ka", "zor", "vel", "mi", "ra", "tan", "qu", "ix", "lo",
                                     "dra", "gen", "sha", "vo", "rin", "tek", "ul", "bra", "ny"};
  std::uniform_int_distribution<int> syl(0, std::size(kSyllables) - 1), count(2, 4);
  for (int i = 0; i < n; i += 2) {
    std::string word;
    for (int k = count(rng); k > 0; --k) word += kSyllables[syl(rng)];
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    titles[i] = i % 4 == 0 ? word + " " + titles[i] : titles[i] + " " + word;
  }
  return titles;
}

std::string XmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

int Generate(const fs::path& dir, int n) {
  std::mt19937 rng(2024);
  const int games = n * 80 / 100, steam = n * 15 / 100, apps = n - games - steam;
  const std::vector<std::string> titles = Titles(n, rng);
  const std::vector<std::string> platforms = {
      "Nintendo 64", "Sega Genesis", "Arcade", "Super Nintendo Entertainment System",
      "Sony Playstation", "Sony Playstation 2", "Nintendo GameCube", "Nintendo Wii",
      "Nintendo Game Boy Advance", "Nintendo DS", "Sega Saturn", "Sega Dreamcast",
      "Atari 2600", "Commodore 64", "MS-DOS", "Windows", "Neo Geo", "PC Engine",
      "Nintendo Entertainment System", "Sega Master System", "Sony PSP", "Amiga",
      "ZX Spectrum", "Microsoft Xbox"};
  const fs::path lb = dir / "LaunchBox";
  fs::create_directories(lb / "Data" / "Platforms");
  std::ofstream(lb / "Data" / "Emulators.xml")
      << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<LaunchBox>\n  <Emulator>\n"
         "    <ApplicationPath>Emulators\\RetroArch\\retroarch.exe</ApplicationPath>\n"
         "    <CommandLine>-f</CommandLine>\n    <ID>0c6b4f8e-6a3c-4a39-b8f1-5d3f0e6b2a11</ID>\n"
         "    <Title>RetroArch</Title>\n  </Emulator>\n</LaunchBox>\n";
  std::vector<std::ofstream> files;
  for (const auto& p : platforms) {
    files.emplace_back(lb / "Data" / "Platforms" / (p + ".xml"));
    files.back() << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<LaunchBox>\n";
  }
  for (int i = 0; i < games; ++i) {
    const std::size_t p = static_cast<std::size_t>(i) % platforms.size();
    char id[40];
    std::snprintf(id, sizeof id, "%08x-1c3e-4e7a-9b6d-%012x", i * 2654435761u, i);
    files[p] << "  <Game>\n    <ApplicationPath>Games\\" << XmlText(platforms[p]) << "\\"
             << XmlText(titles[i]) << " (USA).zip</ApplicationPath>\n    <CommandLine />\n"
             << "    <Emulator>0c6b4f8e-6a3c-4a39-b8f1-5d3f0e6b2a11</Emulator>\n"
             << "    <Favorite>" << (i % 13 == 0 ? "true" : "false") << "</Favorite>\n"
             << "    <ID>" << id << "</ID>\n    <Platform>" << XmlText(platforms[p])
             << "</Platform>\n    <Title>" << XmlText(titles[i])
             << "</Title>\n    <Developer>Studio " << i % 97
             << "</Developer>\n    <Hide>false</Hide>\n    <Broken>false</Broken>\n  </Game>\n";
  }
  for (auto& f : files) f << "</LaunchBox>\n";
  files.clear();

  const fs::path data = dir / "data";
  fs::create_directories(data);
  importer::Library lib((data / "library.json").string());
  importer::LaunchBox box(lb.string());
  auto items = box.Load();
  if (!items.ok()) {
    std::fprintf(stderr, "launchbox: %s\n", items.error().message().c_str());
    return 1;
  }
  std::vector<importer::Item> st, am;
  for (int i = 0; i < steam; ++i) {
    const std::string app = std::to_string(200000 + i);
    importer::Item it;
    it.ID = importer::MakeID("steam", app);
    it.Name = titles[games + i];
    it.Kind = "game";
    it.Source = "steam";
    it.Platform = "Steam";
    it.Action = {.Type = "url", .Target = "steam://rungameid/" + app};
    it.IconPath = "C:\\Program Files (x86)\\Steam\\appcache\\librarycache\\" + app +
                  "_library_600x900.jpg";
    it.IconImage = true;
    st.push_back(std::move(it));
  }
  for (int i = 0; i < apps; ++i) {
    const std::string name = titles[games + steam + i] + " Tool";
    importer::Item it;
    it.ID = importer::MakeID("startmenu", name);
    it.Name = name;
    it.Kind = "app";
    it.Source = "startmenu";
    const std::string lnk =
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\" + name + ".lnk";
    it.Action = {.Type = "launch", .Target = lnk};
    it.IconPath = lnk;
    am.push_back(std::move(it));
  }
  std::map<std::string, std::vector<importer::Item>> groups;
  groups["launchbox"] = std::move(*items);
  groups["steam"] = std::move(st);
  groups["startmenu"] = std::move(am);
  if (auto s = lib.Replace(std::move(groups)); !s.ok()) {
    std::fprintf(stderr, "save: %s\n", s.error().message().c_str());
    return 1;
  }
  Put("items", static_cast<double>(lib.Size()));
  Put("launchbox_games", games);
  Put("file_bytes", static_cast<double>(fs::file_size(data / "library.json")));
  return 0;
}

// What phones type: the start of a title, a whole title, initials, a word
// with a slip, a title with a platform, and words that match nothing.
std::vector<std::string> Queries(const importer::Library& lib) {
  std::vector<std::string> names;
  for (const auto& it : lib.Page("", 0, 400)) names.push_back(it.Name);
  std::vector<std::string> out;
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  for (int i = 0; i < 12; ++i) {
    const std::string& n = names[pick(rng)];
    out.push_back(n.substr(0, 3));
    out.push_back(n.substr(0, 6));
    out.push_back(n);
    std::string slip = n.substr(0, std::min<std::size_t>(n.size(), 10));
    if (slip.size() > 4) std::swap(slip[2], slip[3]);
    out.push_back(slip);
  }
  for (const char* q : {"mario", "zelda 2", "ff7", "gta 5", "sonic", "the legend", "rl", "dark souls 3",
                        "kavel", "zorminra", "xyzzy", "s", "super mario galaxy", "pokemon sword",
                        "need for speed", "halo master chief"})
    out.push_back(q);
  return out;
}

std::string Encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::pair<double, double> P50P99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {bench::Percentile(v, 50), bench::Percentile(v, 99)};
}

int Serve(const fs::path& dir, int rounds) {
  const auto t0 = Clock::now();
  auto opened = importer::OpenLibrary((dir / "data" / "library.json").string());
  if (!opened.ok()) return std::fprintf(stderr, "%s\n", opened.error().message().c_str()), 1;
  std::shared_ptr<importer::Library> lib = *opened;
  Put("open_ms", Ms(Clock::now() - t0));

  const fs::path tmp = dir / "bench-tls";
  config::Store store{"", config::Default()};
  tlsutil::Manager tls{(tmp / "tls").string()};
  if (!tls.Load().ok() || !tls.SetHosts({"127.0.0.1"}, {"localhost"}).ok()) return 1;
  server::App app;
  std::atomic<std::int64_t> clock{0};
  app.Store = &store;
  app.TLS = &tls;
  app.Lib = lib.get();
  app.DataDir = (dir / "data").string();
  app.Version = "bench";
  app.Web = server::EmbeddedWeb();
  // Each request moves the clock on by a second, so the per-address API
  // budget never throttles the loop being measured.
  app.Now = [&clock] { return Time(std::chrono::seconds(1'700'000'000 + clock.fetch_add(1))); };
  const std::string root = (dir / "LaunchBox").string();
  app.Importers["launchbox"] = [root]() { return importer::LaunchBox(root).Load(); };
  app.Init();
  auto [device, token] = auth::NewDevice("Bench phone", "127.0.0.1", app.Now());
  if (!store.Update([&](config::Config& c) {
             c.Devices.push_back(device);
             return OK();
           }).ok())
    return 1;
  httpx::Headers bearer;
  bearer.Set("Authorization", "Bearer " + token);
  bearer.Set("Content-Type", "application/json");
  httpx::Headers admin;
  admin.Set("X-Veltrano-Admin", store.Get().AdminKey);
  admin.Set("Content-Type", "application/json");

  auto ctx = tlsutil::MakeServerContext(tls);
  if (!ctx.ok()) return 1;
  httpx::Options o;
  o.tls = ctx->get();
  o.runtime = std::make_shared<httpx::Runtime>(2, 16);
  o.quick = [&app](const httpx::Request& r) { return app.Quick(r); };
  auto phone = httpx::Server::Listen("127.0.0.1:0", app.PhoneHandler(), o);
  httpx::Options ao;
  ao.runtime = o.runtime;
  auto settings = httpx::Server::Listen("127.0.0.1:0", app.AdminHandler(), ao);
  if (!phone.ok() || !settings.ok()) return 1;
  const std::vector<std::string> queries = Queries(*lib);
  // The same answers as scoring the whole catalog, as every search did before.
  const server::catalog cat = server::catalogFor(lib.get(), store.Get(), "");
  const auto checks = Clock::now();
  int differ = 0;
  for (const auto& q : queries) {
    for (auto [limit, minimum, platform] :
         {std::tuple{12, 0.5, ""}, std::tuple{5, 0.45, ""}, std::tuple{5, 0.45, "n64"},
          std::tuple{5, 0.45, "steam"}}) {
      if (cat.Find(q, platform, limit, minimum) !=
          cat.voice::Catalog::Find(q, platform, limit, minimum))
        ++differ;
    }
  }
  Put("result_mismatches", differ);
  Put("result_checks", static_cast<double>(queries.size() * 4));
  Put("result_checks_ms", Ms(Clock::now() - checks));

  // Dialled after the checks, which at 100,000 items outlast the server's
  // idle limit for a kept-alive connection.
  httpx::testing::DialOptions tlsDial;
  tlsDial.tls = true;
  auto c = httpx::testing::Client::Dial((*phone)->Addr(), tlsDial);
  if (!c.ok()) return 1;

  auto timed = [&](const char* method, const std::string& target, const std::string& body,
                   std::vector<double>& out) {
    const auto s = Clock::now();
    auto r = (*c)->Do(method, target, bearer, body);
    out.push_back(Ms(Clock::now() - s));
    return r.ok() && (r->status == 200 || r->status == 500);
  };
  std::vector<double> search, command, list;
  std::vector<double> slowest(queries.size());  // per query, its slowest search
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t qi = 0; qi < queries.size(); ++qi) {
      const std::string& q = queries[qi];
      if (!timed("GET", "/api/search?q=" + Encode(q), "", search)) return 2;
      slowest[qi] = std::max(slowest[qi], search.back());
      const std::string text = (round % 2 ? "play " : "open ") + q;
      wire::Json j = wire::Json::object();
      j["text"] = text;
      if (!timed("POST", "/api/command", wire::Encode(j), command)) return 3;
    }
    if (!timed("GET", "/api/library?kind=game&offset=" + std::to_string(round * 100) + "&limit=100",
               "", list))
      return 4;
  }
  auto [s50, s99] = P50P99(search);
  auto [c50, c99] = P50P99(command);
  auto [l50, l99] = P50P99(list);
  Put("search_p50_ms", s50);
  Put("search_p99_ms", s99);
  Put("command_p50_ms", c50);
  Put("command_p99_ms", c99);
  Put("library_page_p50_ms", l50);
  // Where the tail comes from: the queries whose searches took longest.
  std::vector<std::size_t> byTime(queries.size());
  for (std::size_t i = 0; i < byTime.size(); ++i) byTime[i] = i;
  std::sort(byTime.begin(), byTime.end(),
            [&](std::size_t a, std::size_t b) { return slowest[a] > slowest[b]; });
  for (std::size_t i = 0; i < std::min<std::size_t>(5, byTime.size()); ++i)
    std::printf("slow_search_ms %.2f \"%s\"\n", slowest[byTime[i]], queries[byTime[i]].c_str());

  // An import of the LaunchBox folder while the phone keeps searching.
  std::atomic<bool> done{false};
  double importMs = 0;
  int importStatus = 0;
  std::thread importer([&] {
    const auto s = Clock::now();
    auto r = httpx::testing::Fetch((*settings)->Addr(), "POST", "/api/admin/import", admin,
                                   R"({"sources":["launchbox"]})");
    importMs = Ms(Clock::now() - s);
    importStatus = r.ok() ? r->status : -1;
    done = true;
  });
  std::vector<double> during;
  std::size_t i = 0;
  while (!done) {
    if (!timed("GET", "/api/search?q=" + Encode(queries[i++ % queries.size()]), "", during))
      return 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  importer.join();
  if (importStatus != 200) return 6;
  Put("import_ms", importMs);
  Put("during_import_requests", static_cast<double>(during.size()));
  Put("during_import_max_ms", *std::max_element(during.begin(), during.end()));
  (*c).reset();
  phone->reset();
  settings->reset();
  fs::remove_all(tmp);
  return 0;
}

// The library's own search alone, round after round over the same queries,
// for a profiler: no server, no checks.
int SearchOnly(const fs::path& dir, int rounds) {
  auto opened = importer::OpenLibrary((dir / "data" / "library.json").string());
  if (!opened.ok()) return std::fprintf(stderr, "%s\n", opened.error().message().c_str()), 1;
  const std::vector<std::string> queries = Queries(**opened);
  std::vector<double> times;
  std::size_t hits = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& q : queries) {
      const auto s = Clock::now();
      hits += (*opened)->Search(q, 12, 0.5).size();
      times.push_back(Ms(Clock::now() - s));
    }
  }
  auto [p50, p99] = P50P99(times);
  Put("library_search_p50_ms", p50);
  Put("library_search_p99_ms", p99);
  Put("hits", static_cast<double>(hits));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 4) return Generate(argv[2], std::atoi(argv[3]));
  if (mode == "serve" && argc >= 3) return Serve(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "search" && argc >= 3) return SearchOnly(argv[2], argc > 3 ? std::atoi(argv[3]) : 20);
  std::fprintf(stderr,
               "usage: bench_big_library gen <dir> <items> | serve <dir> [rounds] | search <dir> "
               "[rounds]\n");
  return 2;
}
