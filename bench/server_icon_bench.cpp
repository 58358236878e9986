// Library icons through the icon endpoint, in process (no sockets, no TLS):
//   BM_IconFirst   the first request for an app's icon: the entry's Icon
//                  looked up in the icon themes, the 256-pixel PNG decoded,
//                  scaled to 96 pixels, encoded and written to the cache
//   BM_IconFirstSVG  the same for an app whose theme holds only an SVG (as
//                  most GNOME apps'), drawn at 96 pixels by gdk-pixbuf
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
#include "internal/platform/icons/icon.h"
#include "internal/server/app.h"

namespace {

using namespace veltrano;
namespace fs = std::filesystem;

// Stands in for the desktop side of the app: icon requests go on to the real platform extractor,
// so the benchmarks time the true theme lookup and decoding, while opening a browser does nothing
// and reports success.
class themeIcons : public server::Extras {
 public:
  Result<std::string> ExtractIconPNG(const std::string& path, int size) override {
    return platform::ExtractIconPNG(path, size);
  }
  Status OpenBrowser(const std::string&) override { return OK(); }
};

constexpr const char* kSvgIcon = R"svg(<svg xmlns="http://www.w3.org/2000/svg"
  width="128" height="128" viewBox="0 0 128 128">
  <defs>
    <linearGradient id="body" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#62a0ea"/><stop offset="1" stop-color="#1a5fb4"/>
    </linearGradient>
    <radialGradient id="shine" cx="64" cy="40" r="60" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.6"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect x="12" y="20" width="104" height="96" rx="16" fill="#0b3d7a" opacity="0.3"/>
  <rect x="12" y="12" width="104" height="100" rx="16" fill="url(#body)"/>
  <rect x="12" y="12" width="104" height="100" rx="16" fill="url(#shine)"/>
  <path d="M40 44h48a6 6 0 0 1 6 6v28a6 6 0 0 1-6 6H58l-14 12v-12h-4a6 6 0 0 1-6-6V50
           a6 6 0 0 1 6-6z" fill="#ffffff" stroke="#deddda" stroke-width="2"/>
  <circle cx="52" cy="64" r="5" fill="#1a5fb4"/><circle cx="64" cy="64" r="5" fill="#1a5fb4"/>
  <circle cx="76" cy="64" r="5" fill="#1a5fb4"/>
  <path d="M24 100c20-8 60-8 80 0" fill="none" stroke="#99c1f1" stroke-width="3"
        stroke-linecap="round"/>
</svg>
)svg";

// Creates the parent folders first, since an ofstream does not make them. The stream is a
// temporary, so the file is flushed and closed by the time this returns and the next step can read
// it.
void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Everything one request needs, without a server. `store` and `lib` are declared before `app`,
// which keeps raw pointers to them, so they are destroyed after it. The process id in `dir` keeps
// runs at the same time apart.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("vt-icon-bench-" + std::to_string(::getpid()));
  config::Store store{"", config::Default()};
  importer::Library lib{""};
  server::App app;
  httpx::Handler phone;
  std::string token;
  std::string id, svgID;

  Fixture() {
    fs::remove_all(dir);
    // A theme as distributions install it: several sizes of the icon, the
    // largest closest to 96 pixels being 256.
    const fs::path share = dir / "share";
    Write(share / "icons/hicolor/index.theme",
          "[Icon Theme]\nName=Hicolor\n"
          "Directories=16x16/apps,48x48/apps,256x256/apps,scalable/apps\n"
          "[16x16/apps]\nSize=16\n[48x48/apps]\nSize=48\n[256x256/apps]\nSize=256\n"
          "[scalable/apps]\nMinSize=1\nSize=128\nMaxSize=256\nType=Scalable\n");
    for (int size : {16, 48, 256}) {
      platform::rgbaImage img{size, size, {}};
      // Appends four bytes a pixel, row by row, so the 256 size gives 262144 bytes. Both
      // coordinates stay below 256 and fit their byte. Alpha makes the upper left triangle opaque:
      // at size 16, pixel (10, 5) sums to 15 and is opaque, (10, 6) sums to 16 and is clear.
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                               120, static_cast<std::uint8_t>(x + y < size ? 255 : 0)});
      Write(share / ("icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                     "/apps/org.example.Bench.png"),
            *platform::encodePNG(img));
    }
    // An icon in the manner of GNOME's: a rounded square with gradients, a
    // few shapes, drawn at 128 pixels.
    Write(share / "icons/hicolor/scalable/apps/org.example.BenchSvg.svg", kSvgIcon);
    const fs::path entry = share / "applications/org.example.Bench.desktop";
    Write(entry, "[Desktop Entry]\nType=Application\nName=Bench\nExec=bench\nIcon=org.example.Bench\n");
    const fs::path svgEntry = share / "applications/org.example.BenchSvg.desktop";
    Write(svgEntry,
          "[Desktop Entry]\nType=Application\nName=Bench SVG\nExec=benchsvg\n"
          "Icon=org.example.BenchSvg\n");
    // Set before any request, so that icons are looked up in the theme written above and not among
    // those installed on the machine.
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", share.c_str(), 1);

    importer::Item it;
    it.ID = id = importer::MakeID("startmenu", "bench");
    it.Name = "Bench";
    it.Kind = "app";
    it.Source = "startmenu";
    it.Action.Type = "launch";
    it.Action.Target = entry.string();
    // The icon path names the desktop entry, not an image. That is what makes a first request read
    // the Icon key and search the theme.
    it.IconPath = entry.string();
    // Copied once the shared fields are set; the ID, the name and both paths must then differ, or
    // the two items would share a cache file or an icon.
    importer::Item svg = it;
    svg.ID = svgID = importer::MakeID("startmenu", "bench-svg");
    svg.Name = "Bench SVG";
    svg.Action.Target = svg.IconPath = svgEntry.string();
    if (!lib.Replace("startmenu", {it, svg}).ok()) std::abort();

    app.Store = &store;
    app.Lib = &lib;
    app.DataDir = (dir / "data").string();
    app.Extras = std::make_shared<themeIcons>();
    app.Version = "bench";
    app.Web = server::EmbeddedWeb();
    static std::atomic<std::int64_t> clock{0};
    // Each call moves the time on by one second (1700000000, then 1700000001), so requests sent in
    // a tight loop look spread out to whatever limits their rate by this clock.
    app.Now = [] { return Time(std::chrono::seconds(1'700'000'000 + clock.fetch_add(1))); };
    app.Init();
    auto [device, t] = auth::NewDevice("Bench phone", "127.0.0.1", app.Now());
    token = t;
    // The device must be in the store before the first request, because `Get` identifies itself
    // with the token that belongs to it.
    if (!store.Update([&, d = device](config::Config& c) {
               c.Devices.push_back(d);
               return OK();
             }).ok())
      std::abort();
    phone = app.PhoneHandler();
  }
  ~Fixture() { fs::remove_all(dir); }

  // Runs the phone handler on the calling thread and returns the status, with the body's size in
  // `bytes`. Building the request is part of the measured time, equally in all the benchmarks, so
  // they remain comparable.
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
  // Must match where the app caches icons under `DataDir`. With another path, `fs::remove` in
  // `IconFirst` would find nothing, raise no error, and the cached case would be timed instead.
  fs::path cached(const std::string& item) const {
    return dir / "data" / "icons" / (item + ".png");
  }
};

// Built on the first call and shared by all the benchmarks, so the setup runs once. It is never
// deleted, so nothing can meet a destroyed fixture at exit.
Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

void IconFirst(benchmark::State& state, const std::string& item) {
  Fixture& f = F();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The cached file is deleted with the timer stopped, so each iteration is a first request
    // again and the deletion is not counted.
    state.PauseTiming();
    fs::remove(f.cached(item));
    state.ResumeTiming();
    if (f.Get("/api/icon/lib:" + item, &bytes) != 200) state.SkipWithError("no icon");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The argument calls `F()` before the timed loop starts, which keeps the fixture's setup out of
// the figures.
void BM_IconFirst(benchmark::State& state) { IconFirst(state, F().id); }
BENCHMARK(BM_IconFirst)->Unit(benchmark::kMicrosecond);

void BM_IconFirstSVG(benchmark::State& state) { IconFirst(state, F().svgID); }
BENCHMARK(BM_IconFirstSVG)->Unit(benchmark::kMicrosecond);

void BM_IconCached(benchmark::State& state) {
  Fixture& f = F();
  std::size_t bytes = 0;
  // Fills the cache before timing. Without it, a run filtered to this benchmark alone would count
  // one slow first request.
  f.Get("/api/icon/lib:" + f.id, &bytes);
  for (auto _ : state)
    if (f.Get("/api/icon/lib:" + f.id, &bytes) != 200) state.SkipWithError("no icon");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IconCached)->Unit(benchmark::kMicrosecond);

// Takes the same handler, headers and token as the icon requests, so the difference in time comes
// from how the two targets are served.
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
