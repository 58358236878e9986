// Library icons through the icon endpoint, in process (no sockets, no TLS):
//   BM_IconFirst   the first request for an app's icon: the entry's Icon
//                  looked up in the icon themes, the 256-pixel PNG decoded,
//                  scaled to 96 pixels, encoded and written to the cache
//   BM_IconCached  the same request once the cache holds the icon
//   BM_StaticFile  a web file of about the same size, for comparison
// Goal: a cached icon as fast as a static file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/http.h"
#include "internal/importer/library.h"
#include "internal/platform/icon.h"
#include "internal/server/app.h"

namespace {

using namespace veltrano;
namespace fs = std::filesystem;

class themeIcons : public server::Extras {
 public:
  Result<std::string> ExtractIconPNG(const std::string& path, int size) override {
    return platform::ExtractIconPNG(path, size);
  }
  Status OpenBrowser(const std::string&) override { return OK(); }
};

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("vt-icon-bench-" + std::to_string(::getpid()));
  config::Store store{"", config::Default()};
  importer::Library lib{""};
  server::App app;
  httpx::Handler phone;
  std::string token;
  std::string id;

  Fixture() {
    fs::remove_all(dir);
    // A theme as distributions install it: several sizes of the icon, the
    // largest closest to 96 pixels being 256.
    const fs::path share = dir / "share";
    Write(share / "icons/hicolor/index.theme",
          "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps,48x48/apps,256x256/apps\n"
          "[16x16/apps]\nSize=16\n[48x48/apps]\nSize=48\n[256x256/apps]\nSize=256\n");
    for (int size : {16, 48, 256}) {
      platform::rgbaImage img{size, size, {}};
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                               120, static_cast<std::uint8_t>(x + y < size ? 255 : 0)});
      Write(share / ("icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                     "/apps/org.example.Bench.png"),
            *platform::encodePNG(img));
    }
    const fs::path entry = share / "applications/org.example.Bench.desktop";
    Write(entry, "[Desktop Entry]\nType=Application\nName=Bench\nExec=bench\nIcon=org.example.Bench\n");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", share.c_str(), 1);

    importer::Item it;
    it.ID = id = importer::MakeID("startmenu", "bench");
    it.Name = "Bench";
    it.Kind = "app";
    it.Source = "startmenu";
    it.Action.Type = "launch";
    it.Action.Target = entry.string();
    it.IconPath = entry.string();
    if (!lib.Replace("startmenu", {it}).ok()) std::abort();

    app.Store = &store;
    app.Lib = &lib;
    app.DataDir = (dir / "data").string();
    app.Extras = std::make_shared<themeIcons>();
    app.Version = "bench";
    app.Web = server::EmbeddedWeb();
    static std::atomic<std::int64_t> clock{0};
    app.Now = [] { return Time(std::chrono::seconds(1'700'000'000 + clock.fetch_add(1))); };
    app.Init();
    auto [device, t] = auth::NewDevice("Bench phone", "127.0.0.1", app.Now());
    token = t;
    if (!store.Update([&, d = device](config::Config& c) {
               c.Devices.push_back(d);
               return OK();
             }).ok())
      std::abort();
    phone = app.PhoneHandler();
  }
  ~Fixture() { fs::remove_all(dir); }

  int Get(const std::string& target, std::size_t* bytes) {
    httpx::Headers h;
    h.Set("Host", "127.0.0.1:8765");
    h.Set("Authorization", "Bearer " + token);
    auto req = httpx::Request::Make("GET", target, std::move(h), "", "127.0.0.1:50000");
    if (!req.ok()) std::abort();
    httpx::Response w;
    phone(*req, w);
    *bytes = w.Body().size();
    return w.Status();
  }
  fs::path cached() const { return dir / "data" / "icons" / (id + ".png"); }
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_IconFirst(benchmark::State& state) {
  Fixture& f = F();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.cached());
    state.ResumeTiming();
    if (f.Get("/api/icon/lib:" + f.id, &bytes) != 200) state.SkipWithError("no icon");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IconFirst)->Unit(benchmark::kMicrosecond);

void BM_IconCached(benchmark::State& state) {
  Fixture& f = F();
  std::size_t bytes = 0;
  f.Get("/api/icon/lib:" + f.id, &bytes);
  for (auto _ : state)
    if (f.Get("/api/icon/lib:" + f.id, &bytes) != 200) state.SkipWithError("no icon");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IconCached)->Unit(benchmark::kMicrosecond);

void BM_StaticFile(benchmark::State& state) {
  Fixture& f = F();
  std::size_t bytes = 0;
  for (auto _ : state)
    if (f.Get("/icons/icon-192.png", &bytes) != 200) state.SkipWithError("no file");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StaticFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
