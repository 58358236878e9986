// A whole request through the phone handler as a paired phone sends it: the
// guard, the device-token check, the router and every endpoint behind them
// (deck state and revision, button runs, layout saves, commands, search, the
// library and its icons), over a deck with every kind of button and a small
// library. The bytes are a raw request from a phone on the home network; one
// without an Authorization header carries the paired phone's token. Runs go
// to a recording platform, and every input starts from the same deck.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/actions/engine.h"
#include "internal/actions/fake_platform.h"
#include "internal/auth/auth.h"
#include "internal/base/jsonwire.h"
#include "internal/config/store.h"
#include "internal/httpx/http.h"
#include "internal/importer/library.h"
#include "internal/server/app.h"

namespace {

using namespace veltrano;

class NoExtras : public server::Extras {
 public:
  Result<std::string> ExtractIconPNG(const std::string&, int) override {
    return Error("no icon in this file");
  }
  Status OpenBrowser(const std::string&) override { return OK(); }
};

actions::Action Act(std::string type, std::string target = {}, std::int64_t value = 0) {
  actions::Action a;
  a.Type = std::move(type);
  a.Target = std::move(target);
  a.Value = value;
  return a;
}

config::Button Btn(std::string id, std::string label, actions::Action a) {
  config::Button b;
  b.ID = std::move(id);
  b.Label = std::move(label);
  b.Action = std::move(a);
  return b;
}

// Button ids are b1 to b12, pages pg1 and pg2, profiles p1 and p2.
std::vector<config::Profile> Deck() {
  actions::Action macro = Act("macro");
  macro.Steps = {Act("media", "mute"), Act("delay", "", 5), Act("keys", "f11")};
  actions::Action command = Act("command", "echo hi");
  command.Shell = "sh";
  actions::Action shutdown = Act("system", "shutdown");
  config::Page home;
  home.ID = "pg1";
  home.Name = "Home";
  home.Columns = 4;
  home.Buttons = {Btn("b1", "Next", Act("media", "next")),
                  Btn("b2", "Steam", Act("launch", "/usr/bin/steam")),
                  Btn("b3", "YouTube", Act("url", "https://www.youtube.com/")),
                  Btn("b4", "Copy", Act("keys", "ctrl+c")),
                  Btn("b5", "Hello", Act("text", "Hello, world")),
                  Btn("b6", "Lock", Act("system", "lock")),
                  Btn("b7", "Shut down", shutdown),
                  Btn("b8", "Volume 40", Act("volume", "", 40)),
                  Btn("b9", "Games", Act("page", "pg2")),
                  Btn("b10", "Nothing", Act("none")),
                  Btn("b11", "Movie night", macro),
                  Btn("b12", "Hi", command)};
  home.Buttons[0].Phrases = {"skip"};
  config::Page games;
  games.ID = "pg2";
  games.Name = "Games";
  games.Columns = 3;
  games.Buttons = {Btn("b13", "Back", Act("page", "pg1"))};
  config::Profile desk;
  desk.ID = "p1";
  desk.Name = "Desktop";
  desk.Pages = {home, games};
  config::Profile couch;
  couch.ID = "p2";
  couch.Name = "Couch";
  config::Page media;
  media.ID = "pg3";
  media.Name = "Media";
  media.Columns = 2;
  couch.Pages = {media};
  return {desk, couch};
}

std::vector<importer::Item> Games() {
  std::vector<importer::Item> items;
  for (auto [name, platform] : {std::pair{"Sonic the Hedgehog", "Genesis"},
                                std::pair{"Final Fantasy VII", "Steam"},
                                std::pair{"Rocket League", "Epic"}}) {
    importer::Item it;
    it.ID = importer::MakeID("steam", name);
    it.Name = name;
    it.Kind = "game";
    it.Source = "steam";
    it.Platform = platform;
    it.Action = Act("launch", std::string("/games/") + name);
    it.IconPath = "/games/icon.png";
    items.push_back(std::move(it));
  }
  return items;
}

struct Fixture {
  config::Config start = config::Default();
  std::string token;
  config::Store store{"", config::Default()};
  importer::Library lib{""};
  std::shared_ptr<actions::FakePlatform> platform = std::make_shared<actions::FakePlatform>();
  actions::Engine engine{platform};
  server::App app;
  httpx::Handler phone;
  std::int64_t clock = 1'700'000'000;

  Fixture() {
    start.Profiles = Deck();
    start.ActiveProfile = "p1";
    start.Settings.AllowPhoneEdit = true;
    start.Settings.AllowPhoneScripts = true;
    auto [dev, tok] = auth::NewDevice("Pixel 7", "192.168.1.23", Time(std::chrono::seconds(clock)));
    start.Devices.push_back(dev);
    token = tok;
    (void)lib.Replace("steam", Games());
    app.Store = &store;
    app.Lib = &lib;
    app.Engine = &engine;
    app.Extras = std::make_shared<NoExtras>();
    app.Version = "fuzz";
    app.Web = server::EmbeddedWeb();
    app.PCName = [] { return std::string("fuzzpc"); };
    // A second per reading: request budgets never run dry.
    app.Now = [this] { return Time(std::chrono::seconds(clock++)); };
    app.Init();
    phone = app.PhoneHandler();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* f = new Fixture();
  auto req = httpx::ParseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!req.ok()) return 0;
  (void)f->store.Update([&](config::Config& c) {
    c = f->start;
    return OK();
  });
  f->platform->ClearCalls();
  req->SetRemoteAddr("192.168.1.23:50000");
  if (!req->Header().Has("Authorization"))
    req->Header().Set("Authorization", "Bearer " + f->token);

  httpx::Response first;
  f->phone(*req, first);
  // A deferred reply (a voice request) is read once it is answered.
  httpx::Response w = httpx::Settle(std::move(first));
  if (w.Status() < 100 || w.Status() > 599) __builtin_trap();
  // Every JSON reply is JSON.
  if (w.Header().Get("Content-Type").starts_with("application/json") &&
      w.Header().Get("Content-Encoding").empty() && !wire::Parse(w.Body()).ok())
    __builtin_trap();
  return 0;
}
