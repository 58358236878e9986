// Test fixture for the deck endpoints: a server object over a real
// config.json in a fresh folder, an in-memory library and an engine on a
// recording platform (or the real one), reachable in-process through the
// phone and settings handlers or over loopback listeners.
//
// The clock moves one second on every reading, so that request budgets never
// run dry however many requests a test sends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/actions/engine.h"
#include "internal/actions/fake_platform.h"
#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/importer/library.h"
#include "internal/server/app.h"
#include "internal/testkit/files.h"
#include "internal/tlsutil/manager.h"

namespace veltrano::server::decktest {

inline actions::Action Act(std::string type, std::string target = {}) {
  actions::Action a;
  a.Type = std::move(type);
  a.Target = std::move(target);
  return a;
}

inline config::Button Btn(std::string id, std::string label, actions::Action a) {
  config::Button b;
  b.ID = std::move(id);
  b.Label = std::move(label);
  b.Action = std::move(a);
  return b;
}

// One profile "p1" with one page "pg1" holding the buttons.
inline std::vector<config::Profile> Deck(std::vector<config::Button> buttons) {
  config::Page page;
  page.ID = "pg1";
  page.Name = "Main";
  page.Columns = 4;
  page.Buttons = std::move(buttons);
  config::Profile p;
  p.ID = "p1";
  p.Name = "Default";
  p.Pages.push_back(std::move(page));
  return {p};
}

// The default active profile is the ID that Deck gives its single profile; a body with other
// profiles must name one of its own.
inline std::string LayoutBody(std::int64_t baseRev, const std::vector<config::Profile>& profiles,
                              std::string activeProfile = "p1") {
  wire::Json j = wire::Json::object();
  j["baseRev"] = baseRev;
  j["activeProfile"] = activeProfile;
  j["profiles"] = wire::Array(profiles);
  return wire::Encode(j);
}

// A body that does not parse fails the test without stopping it, and the caller goes on with a
// default Json value.
inline wire::Json JSON(std::string_view body) {
  auto j = wire::Parse(body);
  EXPECT_TRUE(j.ok()) << body;
  return j.ok() ? *j : wire::Json();
}

inline std::string ErrorOf(std::string_view body) {
  wire::Json j = JSON(body);
  // A missing "ok" is read as true and so fails the check: the reply must say false outright.
  EXPECT_EQ(j.value("ok", true), false) << body;
  return j.value("error", "");
}

using testkit::ReadFile;

class DeckEnv {
 public:
  // With no platform, a FakePlatform records every operation. `pointer`
  // serves the phones' live connections.
  // `setup` may set more of the server object before its Init.
  explicit DeckEnv(std::shared_ptr<actions::Platform> platform = nullptr,
                   std::shared_ptr<server::Pointer> pointer = nullptr,
                   const std::function<void(App&)>& setup = {}) {
    // Shared by every environment in the process. Together with the process ID it keeps folders
    // apart, both within one test run and between test programs running at once.
    static std::atomic<int> seq{0};
    dir = std::filesystem::temp_directory_path() /
          ("veltrano-deck-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    // Process IDs are reused, so a folder left by a run that crashed may have this very name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = config::Store::Open(dir / "config.json");
    // EXPECT, because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor. After a failure the setup therefore carries on.
    EXPECT_TRUE(opened.status.ok()) << (opened.status.ok() ? "" : opened.status.error().message());
    store = std::move(opened.store);
    // fake is set in this branch alone. With a platform passed in it stays null, so a test that
    // uses the real one must not read it.
    if (!platform) {
      fake = std::make_shared<actions::FakePlatform>();
      platform = fake;
    }
    engine = std::make_unique<actions::Engine>(platform);

    // The app gets plain pointers and owns none of these; they belong to this object and must
    // outlive it.
    app.Store = store.get();
    app.Lib = &lib;
    app.Engine = engine.get();
    app.Version = "1.4.0";
    app.DataDir = dir.string();
    app.PCName = [] { return std::string("TestPC"); };
    // The first reading is 1,700,000,000 seconds and the next 1,700,000,001. The counter is atomic
    // so that readings from different threads get different times.
    app.Now = [this] { return Time(std::chrono::seconds(1'700'000'000 + clock_++)); };
    app.Logf = [this](const std::string& line) {
      std::lock_guard lk(logMu_);
      log_.push_back(line);
    };
    app.Pointer = std::move(pointer);
    // Runs after the defaults above, so it can replace them as well as add to them.
    if (setup) setup(app);
    app.Init();
    // The handlers are taken once Init has prepared the app; the listeners and Do share these same
    // two.
    phone = app.PhoneHandler();
    admin = app.AdminHandler();
  }

  ~DeckEnv() {
    // Lets background runs end before the objects and the folder go away. One that takes longer
    // than ten seconds fails the test, but the teardown still continues.
    EXPECT_TRUE(app.WaitBackgroundRuns(std::chrono::seconds(10)));
    // The servers stop first, so that no request is being handled while the folder is deleted.
    phoneSrv.reset();
    adminSrv.reset();
    std::filesystem::remove_all(dir);
  }

  // Replaces the deck and returns the new revision.
  std::int64_t SetDeck(std::vector<config::Profile> profiles) {
    std::int64_t rev = 0;
    EXPECT_TRUE(store
                    ->Update([&](config::Config& c) {
                      c.Profiles = std::move(profiles);
                      // The first profile becomes the active one; an empty deck leaves no active
                      // profile.
                      c.ActiveProfile = c.Profiles.empty() ? "" : c.Profiles.front().ID;
                      // Incremented before it is read: from revision 4, both the stored and the
                      // returned value are 5. Use the result as the baseRev of a following layout
                      // save.
                      rev = ++c.Rev;
                      return OK();
                    })
                    .ok());
    return rev;
  }

  // Leaves Rev as it is unlike SetDeck, so a revision a test already holds is not outdated by this
  // call itself.
  void SetSettings(const std::function<void(config::Settings&)>& f) {
    EXPECT_TRUE(store
                    ->Update([&](config::Config& c) {
                      f(c.Settings);
                      return OK();
                    })
                    .ok());
  }

  // A paired phone, as pairing leaves it; returns its token.
  std::string AddDevice(std::string name = "Pixel") {
    // The device goes into the config and the token back to the caller, who passes it to Phone or
    // BearerHeader. The call also reads the clock and so moves it on by a second.
    auto [dev, token] = auth::NewDevice(name, "127.0.0.1", app.Now());
    EXPECT_TRUE(store
                    ->Update([&, d = dev](config::Config& c) {
                      c.Devices.push_back(d);
                      return OK();
                    })
                    .ok());
    return token;
  }

  // Items are pairs of name and launch target. The ID is made from the source and the name, so two
  // items of one source should have different names.
  void AddLibrary(std::string source, std::vector<std::pair<std::string, std::string>> items) {
    std::vector<importer::Item> list;
    for (auto& [name, target] : items) {
      importer::Item it;
      it.ID = importer::MakeID(source, name);
      it.Name = name;
      it.Kind = "app";
      it.Source = source;
      it.Action = Act("launch", target);
      list.push_back(std::move(it));
    }
    EXPECT_TRUE(lib.Replace(source, std::move(list)).ok());
  }

  httpx::Response Do(const httpx::Handler& h, std::string method, std::string target,
                     httpx::Headers headers, std::string body = {}) {
    // Filled in only when the caller gave none, which is how Admin keeps its own port 8766.
    if (!headers.Has("Host")) headers.Set("Host", "127.0.0.1:8765");
    auto req = httpx::Request::Make(std::move(method), target, std::move(headers), std::move(body),
                                    "127.0.0.1:50000");
    EXPECT_TRUE(req.ok());
    httpx::Response w;
    // A request that cannot be built fails the test above; the handler is then skipped and the
    // reply comes back as it was constructed.
    if (req.ok()) h(*req, w);
    // A voice request answers from the voice queue's worker.
    return httpx::Settle(std::move(w));
  }
  httpx::Response Phone(std::string method, std::string target, const std::string& token,
                        std::string body = {}) {
    httpx::Headers h;
    h.Set("Authorization", "Bearer " + token);
    return Do(phone, std::move(method), std::move(target), std::move(h), std::move(body));
  }
  httpx::Response Admin(std::string method, std::string target, std::string body = {}) {
    httpx::Headers h;
    // Read from the store at each call, so a key changed during the test is picked up.
    h.Set("X-Veltrano-Admin", store->Get().AdminKey);
    h.Set("Host", "127.0.0.1:8766");
    return Do(admin, std::move(method), std::move(target), std::move(h), std::move(body));
  }

  // Reads the file on disk and not the store's memory, so it shows what was really written.
  std::string ConfigBytes() const { return ReadFile(dir / "config.json"); }

  std::vector<std::string> Log() {
    // Returns a copy made under the lock, so a test can go through it while other threads still
    // add lines.
    std::lock_guard lk(logMu_);
    return log_;
  }
  bool Logged(std::string_view line) {
    std::lock_guard lk(logMu_);
    for (const auto& l : log_)
      if (l == line) return true;
    return false;
  }

  // Real listeners on 127.0.0.1: the phone's over HTTPS with a certificate
  // of the PC's own authority, the settings page's over plain HTTP.
  void Listen() {
    // The authority is loaded and the host names set before the server context is built from them.
    // A failed ASSERT leaves just this function, so the caller goes on with the servers still
    // null.
    tls = std::make_unique<tlsutil::Manager>((dir / "tls").string());
    ASSERT_TRUE(tls->Load().ok());
    ASSERT_TRUE(tls->SetHosts({"127.0.0.1"}, {"localhost"}).ok());
    app.TLS = tls.get();
    auto rt = std::make_shared<httpx::Runtime>(2, 8);
    auto ctx = tlsutil::MakeServerContext(*tls);
    ASSERT_TRUE(ctx.ok());
    httpx::Options secure;
    secure.tls = ctx->get();
    secure.runtime = rt;
    httpx::Options plain;
    plain.runtime = rt;
    // Port 0 lets the system pick a free one, so tests can run side by side; the clients ask the
    // server for its address.
    auto p = httpx::Server::Listen("127.0.0.1:0", phone, secure);
    auto a = httpx::Server::Listen("127.0.0.1:0", admin, plain);
    ASSERT_TRUE(p.ok() && a.ok());
    phoneSrv = std::move(*p);
    adminSrv = std::move(*a);
  }

  // A kept-alive client of the phone listener that checks the certificate
  // against the PC's authority.
  std::unique_ptr<httpx::testing::Client> PhoneClient() {
    httpx::testing::DialOptions o;
    o.tls = true;
    o.ca_pem = tls->CAPEM();
    o.sni = "localhost";
    auto c = httpx::testing::Client::Dial(phoneSrv->Addr(), o);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message());
    // Null after a failed connection, so a caller must check before using it. Listen has to come
    // first, as tls and phoneSrv are null until then.
    return c.ok() ? std::move(*c) : nullptr;
  }
  std::unique_ptr<httpx::testing::Client> AdminClient() {
    auto c = httpx::testing::Client::Dial(adminSrv->Addr());
    EXPECT_TRUE(c.ok());
    return c.ok() ? std::move(*c) : nullptr;
  }
  // For the clients of the real listeners. It also sets the JSON content type, which Phone does
  // not.
  httpx::Headers BearerHeader(const std::string& token) {
    httpx::Headers h;
    h.Set("Authorization", "Bearer " + token);
    h.Set("Content-Type", "application/json");
    return h;
  }
  httpx::Headers AdminHeader() {
    httpx::Headers h;
    h.Set("X-Veltrano-Admin", store->Get().AdminKey);
    h.Set("Content-Type", "application/json");
    return h;
  }

  // The order of the members matters: they are destroyed from last to first, so the servers and
  // handlers go before the app, and the app before the store, library, engine and TLS manager it
  // points to.
  std::filesystem::path dir;
  std::unique_ptr<config::Store> store;
  importer::Library lib{""};
  std::shared_ptr<actions::FakePlatform> fake;
  std::unique_ptr<actions::Engine> engine;
  std::unique_ptr<tlsutil::Manager> tls;
  App app;
  httpx::Handler phone, admin;
  std::unique_ptr<httpx::Server> phoneSrv, adminSrv;

 private:
  std::atomic<std::int64_t> clock_{0};
  std::mutex logMu_;
  std::vector<std::string> log_;
};

}  // namespace veltrano::server::decktest
