#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "internal/auth/auth.h"
#include "internal/base/quote.h"
#include "internal/doctor/doctor.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/server/app.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;
using httpx::Headers;
using httpx::testing::Client;
using httpx::testing::ClientResponse;
using httpx::testing::DialOptions;

const std::string kCSP =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'self' https: http: wss: ws:; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

// Three real listeners on 127.0.0.1 around one server object, with a clock
// the test moves and a peer address the test may pretend.
class ServerTest : public ::testing::Test {
 protected:
  // The order matters: the certificates are loaded and given their hosts before the TLS context is
  // made, and app_ is filled and initialised before its handlers go to the listeners, which can
  // take requests as soon as they are open.
  void SetUp() override {
    // A new ID in the name keeps test programs that run at the same time out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("veltrano-server-test-" + config::NewID());
    std::filesystem::remove_all(dir_);
    store_ = std::make_unique<config::Store>("", config::Default());
    tls_ = std::make_unique<tlsutil::Manager>((dir_ / "tls").string());
    ASSERT_TRUE(tls_->Load().ok());
    ASSERT_TRUE(tls_->SetHosts({"127.0.0.1"}, {"localhost"}).ok());

    app_.Store = store_.get();
    app_.TLS = tls_.get();
    app_.Version = "1.0.2";
    app_.Web = EmbeddedWeb();
    app_.DataDir = dir_.string();
    app_.PCName = [] { return std::string("TestPC"); };
    // Fixed addresses make the pairing links and the accepted Host values independent of the
    // machine. PairingExchange expects the Wi-Fi entry first.
    app_.LANAddrs = [] {
      return std::vector<netutil::LANAddr>{{"192.168.1.20", "Wi-Fi", false, 10},
                                           {"10.0.0.7", "Ethernet", false, 20}};
    };
    app_.Now = [this] { return Time(std::chrono::nanoseconds(clock_.load())); };
    app_.Pairer = std::make_shared<auth::Pairer>();
    // Copies the function set just above, so the pairing window follows the test's clock too. The
    // copy has to come after Now is assigned.
    app_.Pairer->Now = app_.Now;
    // Lines can arrive from several server threads at once, hence the lock here and in Logged.
    app_.Logf = [this](const std::string& line) {
      std::lock_guard lk(logMu_);
      log_.push_back(line);
    };
    app_.Init();

    // All three listeners share this runtime, so work stuck on the phone listener could hold up
    // the admin one. StalledBodiesStallNobodyElse depends on that.
    auto rt = std::make_shared<httpx::Runtime>(2, 8);
    auto ctx = tlsutil::MakeServerContext(*tls_);
    ASSERT_TRUE(ctx.ok());
    httpx::Options tlsOpts;
    tlsOpts.tls = ctx->get();
    tlsOpts.runtime = rt;
    tlsOpts.headers = securityHeaders;
    // As the program does: what is answered from memory runs on the
    // network thread.
    tlsOpts.quick = [this](const httpx::Request& r) { return app_.Quick(r); };
    httpx::Options plain;
    plain.runtime = rt;
    plain.headers = securityHeaders;
    plain.quick = tlsOpts.quick;
    phone_ = Listen(app_.PhoneHandler(), tlsOpts);
    admin_ = Listen(app_.AdminHandler(), plain);
    // The landing handler is given a phone handler to pass requests on to while AllowHTTPControl
    // is set; LandingFollowsHTTPControlSetting switches it on.
    landing_ = Listen(app_.LandingHandler(app_.PhoneHandler()), plain);
  }

  // The listeners must go first. Their handlers use members declared after them, such as peerMu_
  // and log_, which would otherwise be destroyed while a request could still reach them, and the
  // folder holds the certificate files.
  void TearDown() override {
    phone_.reset();
    admin_.reset();
    landing_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Port 0 lets the system choose a free port, which Addr() reports afterwards. The wrapper reads
  // peer_ for each request, so SetPeer takes effect without a new listener.
  std::unique_ptr<httpx::Server> Listen(httpx::Handler h, httpx::Options o) {
    auto s = httpx::Server::Listen(
        "127.0.0.1:0",
        [this, h](httpx::Request& r, httpx::Response& w) {
          {
            // The lock covers just the look at peer_. Held while h runs, it would force requests
            // through one at a time.
            std::lock_guard lk(peerMu_);
            if (!peer_.empty()) r.SetRemoteAddr(peer_);
          }
          h(r, w);
        },
        o);
    EXPECT_TRUE(s.ok());
    return std::move(*s);
  }

  void SetPeer(std::string p) {
    std::lock_guard lk(peerMu_);
    peer_ = std::move(p);
  }
  // Server threads read the clock while a test moves it, which is why clock_ is atomic.
  void Advance(std::chrono::nanoseconds d) { clock_ += d.count(); }

  enum Which { kPhone, kAdmin, kLanding };
  httpx::Server& Srv(Which w) { return w == kPhone ? *phone_ : w == kAdmin ? *admin_ : *landing_; }

  // Only the phone listener speaks TLS. A transport error marks the test as failed and returns an
  // empty response, so the caller's own checks still run; an ASSERT could not be used in a
  // function that returns a value.
  ClientResponse Do(Which which, std::string_view method, std::string_view target,
                    Headers h = {}, std::string body = {}) {
    DialOptions o;
    o.tls = which == kPhone;
    auto r = httpx::testing::Fetch(Srv(which).Addr(), method, target, std::move(h),
                                   std::move(body), o);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : ClientResponse{};
  }

  // Reads the key from store_, not from app_.Store. A test that swaps the App's store has to give
  // the new one the same key.
  Headers Admin() {
    Headers h;
    h.Set("X-Veltrano-Admin", store_->Get().AdminKey);
    return h;
  }
  static Headers Bearer(const std::string& token) {
    Headers h;
    h.Set("Authorization", "Bearer " + token);
    return h;
  }
  static wire::Json JSON(const ClientResponse& r) {
    auto j = wire::Parse(r.body);
    EXPECT_TRUE(j.ok()) << r.body;
    return j.ok() ? *j : wire::Json();
  }
  // The default of true makes a reply without an "ok" member fail here as well, so every refusal
  // read through Err is held to the error envelope.
  static std::string Err(const ClientResponse& r) {
    auto j = JSON(r);
    EXPECT_EQ(j.value("ok", true), false) << r.body;
    return j.value("error", "");
  }
  // Searches the log since SetUp, not just the latest lines, so a needle has to be specific enough
  // not to match an earlier step.
  bool Logged(std::string_view needle) {
    std::lock_guard lk(logMu_);
    for (const auto& l : log_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  // Opens a window and pairs a phone; returns the device token.
  std::string PairPhone(std::string name = "Pixel") {
    // This opens a new window and the pairing below closes it again. The exchange also uses up one
    // attempt of the phone address's pairing budget.
    auto start = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
    wire::Json body = {{"token", start["token"]}, {"pin", start["pin"]}, {"name", name}};
    auto r = Do(kPhone, "POST", "/api/pair", {}, wire::Encode(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return JSON(r).value("token", "");
  }

  std::filesystem::path dir_;
  // Members are destroyed in reverse order, so app_, which holds plain pointers to the store and
  // the certificate manager, goes before both.
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<tlsutil::Manager> tls_;
  App app_;
  std::unique_ptr<httpx::Server> phone_, admin_, landing_;
  // Nanoseconds, the unit that Advance adds and Now returns. A fixed start gives the same times on
  // each run.
  std::atomic<std::int64_t> clock_{1'700'000'000'000'000'000};
  std::mutex peerMu_;
  std::string peer_;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(ServerTest, GuardRefusesInOrder) {
  struct Case {
    const char* name;
    Which which;
    std::string peer;
    std::string host;  // empty: the listener's own address
    std::string method, path, origin;
    int status;
    std::string text;  // plain body, or the envelope's error when JSON
  };
  const std::string kLocal = "Veltrano only answers devices on your local network";
  std::vector<Case> cases = {
      {"admin from LAN", kAdmin, "192.168.1.30:5000", "", "GET", "/api/ping", "", 403, kLocal},
      {"phone from public", kPhone, "8.8.8.8:443", "", "GET", "/api/ping", "", 403, kLocal},
      {"phone from CGNAT", kPhone, "100.64.0.7:1", "", "GET", "/", "", 403, kLocal},
      {"phone from LAN", kPhone, "192.168.1.30:51000", "192.168.1.20:8765", "GET", "/api/ping",
       "", 200, ""},
      {"public host name", kPhone, "192.168.1.30:51000", "example.com", "GET", "/api/ping", "",
       421, "unexpected host"},
      {"public IP host", kLanding, "", "8.8.8.8", "GET", "/", "", 421, "unexpected host"},
      {"admin by PC name", kAdmin, "", "testpc:8766", "GET", "/api/ping", "", 421,
       "unexpected host"},
      {"admin by LAN IP", kAdmin, "", "192.168.1.20:8766", "GET", "/", "", 421,
       "unexpected host"},
      {"admin without port", kAdmin, "", "localhost", "GET", "/", "", 421, "unexpected host"},
      {"admin 127.0.0.1", kAdmin, "", "127.0.0.1:8766", "GET", "/api/ping", "", 200, ""},
      {"admin localhost", kAdmin, "", "localhost:8766", "GET", "/api/ping", "", 200, ""},
      {"phone by PC name", kPhone, "", "TestPC.local:8765", "GET", "/api/ping", "", 200, ""},
      {"foreign origin", kPhone, "", "", "POST", "/api/pair", "https://evil.example", 403,
       "cross-site request blocked"},
      {"foreign origin admin", kAdmin, "", "", "DELETE", "/api/admin/devices/x",
       "http://localhost:1", 403, "cross-site request blocked"},
      {"another scheme on the settings address", kAdmin, "", "", "DELETE",
       "/api/admin/devices/x", "https://" + admin_->Addr(), 403, "cross-site request blocked"},
      {"the settings origin with a path", kAdmin, "", "", "DELETE", "/api/admin/devices/x",
       "http://" + admin_->Addr() + "/", 403, "cross-site request blocked"},
      {"the settings origin", kAdmin, "", "", "DELETE", "/api/admin/devices/x",
       "HTTP://" + admin_->Addr(), 401, "open Veltrano settings from the tray icon"},
  };
  for (const auto& c : cases) {
    SetPeer(c.peer);
    Headers h;
    if (!c.host.empty()) h.Set("Host", c.host);
    if (!c.origin.empty()) h.Set("Origin", c.origin);
    auto r = Do(c.which, c.method, c.path, h);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.headers.Get("Content-Security-Policy"), kCSP) << c.name;
    EXPECT_EQ(r.headers.Get("X-Frame-Options"), "DENY") << c.name;
    EXPECT_EQ(r.headers.Get("Permissions-Policy"), "microphone=(self), camera=(), geolocation=()");
    if (c.status == 403 && c.text == kLocal) {
      EXPECT_EQ(r.body, c.text + "\n") << c.name;
      EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    } else if (c.status == 421) {
      EXPECT_EQ(r.body, c.text + "\n") << c.name;
    } else if (c.status != 200) {
      EXPECT_EQ(Err(r), c.text) << c.name;
    }
  }
  SetPeer("");
  // Without an Origin header, and with the page's own origin, the changing
  // request passes the guard and reaches the endpoint.
  Headers same;
  same.Set("Origin", "https://" + phone_->Addr());
  for (const Headers& h : {Headers{}, same}) {
    auto r = Do(kPhone, "POST", "/api/pair", h, "{}");
    EXPECT_EQ(r.status, 410) << r.body;
  }
}

TEST_F(ServerTest, APIBudgetPerAddress) {
  DialOptions tls;
  tls.tls = true;
  auto c = Client::Dial(phone_->Addr(), tls);
  ASSERT_TRUE(c.ok());
  for (int i = 0; i < 60; ++i) {
    auto r = (*c)->Do("GET", "/api/ping");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->status, 200) << i;
  }
  auto r61 = (*c)->Do("GET", "/api/ping");
  ASSERT_TRUE(r61.ok());
  EXPECT_EQ(r61->status, 429);
  EXPECT_EQ(Err(*r61), "slow down");
  EXPECT_EQ(r61->headers.Get("X-Content-Type-Options"), "nosniff");
  // Static files never count.
  auto js = (*c)->Do("GET", "/app.js");
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(js->status, 200);
  // Another address has its own budget; the same address refills at 15/s.
  SetPeer("192.168.1.31:4000");
  EXPECT_EQ(Do(kPhone, "GET", "/api/ping").status, 200);
  SetPeer("");
  // The settings listener's budget is another.
  EXPECT_EQ(Do(kAdmin, "GET", "/api/ping").status, 200);
  Advance(1s);
  int passed = 0;
  for (int i = 0; i < 20; ++i) {
    auto r = (*c)->Do("GET", "/api/ping");
    ASSERT_TRUE(r.ok());
    if (r->status == 200) ++passed;
  }
  EXPECT_EQ(passed, 15);
}

// Every account of the PC comes from 127.0.0.1: another one that spends the
// settings listener's budget leaves the owner's requests, known by their
// key or session, untouched, and spends only a small share of its own.
TEST_F(ServerTest, SettingsBudgetSparesTheOwner) {
  auto trade = [&](const std::string& code) {
    Headers h;
    h.Set("Origin", "http://" + admin_->Addr());
    return Do(kAdmin, "POST", "/api/admin/key", h, wire::Encode(wire::Json{{"code", code}}));
  };
  auto code = [&] {
    return JSON(Do(kAdmin, "POST", "/api/admin/key/code", Admin())).value("code", std::string());
  };
  const std::string first = code();
  const std::string second = code();
  auto c = Client::Dial(admin_->Addr());
  ASSERT_TRUE(c.ok());
  int stranger = 0;
  for (int i = 0; i < 100; ++i) {
    auto r = (*c)->Do("GET", i % 2 ? "/api/ping" : "/api/state");
    ASSERT_TRUE(r.ok());
    if (r->status == 429) break;
    ++stranger;
  }
  EXPECT_EQ(stranger, 20) << "the share of requests without credentials";
  EXPECT_EQ(trade(std::string(43, 'A')).status, 429) << "a refused code spends that share";

  auto traded = trade(first);
  ASSERT_EQ(traded.status, 200) << traded.body;
  Headers session;
  session.Set("X-Veltrano-Session", JSON(traded).value("session", ""));
  for (const auto& [what, h] : std::vector<std::pair<std::string, Headers>>{
           {"the key", Admin()}, {"a session", session}}) {
    int answered = 0;
    for (int i = 0; i < 80; ++i)
      if (Do(kAdmin, "GET", "/api/state", h).status == 200) ++answered;
    EXPECT_EQ(answered, 80) << what;
  }
  EXPECT_EQ(trade(second).status, 200) << "a valid code is the owner's";
  Advance(1s);
  EXPECT_EQ(Do(kAdmin, "GET", "/api/ping").status, 200) << "the share refills";
}

TEST_F(ServerTest, MethodNotAllowedNamesAllowedMethods) {
  struct Case {
    Which which;
    std::string method, path, allow;
  };
  // The router gathers the methods in a sorted set, which gives "DELETE, GET, HEAD, PATCH" its
  // order, and it adds HEAD wherever GET is allowed. "/some/page" has no route of its own, so its
  // list comes from the catch-all "/".
  std::vector<Case> cases = {
      {kPhone, "POST", "/api/ping", "GET, HEAD"},
      {kPhone, "DELETE", "/some/page", "GET, HEAD"},
      {kPhone, "GET", "/api/device/forget", ""},  // GET / takes it: the app page
      {kAdmin, "PUT", "/api/admin/devices/abc", "DELETE, GET, HEAD, PATCH"},
      {kAdmin, "POST", "/ca.crt", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    Headers h = Admin();
    auto r = Do(c.which, c.method, c.path, h);
    // An empty allow list marks a request that a route does take, so a 200 is expected instead of
    // 405.
    if (c.allow.empty()) {
      EXPECT_EQ(r.status, 200) << c.path;
      continue;
    }
    EXPECT_EQ(r.status, 405) << c.method << " " << c.path;
    EXPECT_EQ(r.headers.Get("Allow"), c.allow) << c.method << " " << c.path;
  }
}

TEST_F(ServerTest, StaticFilesAndHeaders) {
  struct Case {
    Which which;
    std::string method, path;
    int status;
    std::string type, cache, contains;
  };
  const std::string html = "text/html; charset=utf-8";
  std::vector<Case> cases = {
      {kPhone, "GET", "/", 200, html, "no-cache", "content=\"phone\""},
      {kAdmin, "GET", "/index.html", 200, html, "no-cache", "content=\"admin\""},
      {kPhone, "GET", "/index.html", 200, html, "no-cache", "content=\"phone\""},
      {kPhone, "GET", "/some/app/path", 200, html, "no-cache", "content=\"phone\""},
      {kAdmin, "GET", "/settings", 200, html, "no-cache", "content=\"admin\""},
      {kPhone, "GET", "/p/AbCdEfGhIjKlMnOpQrStUvWx", 200, html, "no-cache", "veltrano-role"},
      {kPhone, "GET", "/welcome", 200, html, "no-cache", "veltrano-role"},
      {kLanding, "GET", "/welcome", 200, html, "no-cache", "landing.js"},
      {kLanding, "GET", "/", 200, html, "no-cache", "landing.js"},
      {kLanding, "GET", "/p/AbCdEfGhIjKlMnOpQrStUvWx", 200, html, "no-cache", "landing.js"},
      {kLanding, "GET", "/settings", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/missing.js", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/icons/../app.js", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/%2e%2e/app.js", 404, "text/plain; charset=utf-8", "", ""},
      {kPhone, "GET", "/app.js", 200, "text/javascript; charset=utf-8", "public, max-age=300",
       "veltrano-role"},
      {kLanding, "GET", "/app.css", 200, "text/css; charset=utf-8", "public, max-age=300", ""},
      {kPhone, "GET", "/sw.js", 200, "text/javascript; charset=utf-8", "no-cache", ""},
      {kPhone, "GET", "/manifest.webmanifest", 200, "application/manifest+json",
       "public, max-age=300", "Veltrano"},
      {kLanding, "GET", "/icons/icon-192.png", 200, "image/png", "public, max-age=300", "PNG"},
      {kPhone, "HEAD", "/app/deck.js", 200, "text/javascript; charset=utf-8",
       "public, max-age=300", ""},
  };
  for (const auto& c : cases) {
    auto r = Do(c.which, c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.headers.Get("Content-Type"), c.type) << c.path;
    if (!c.cache.empty()) {
      EXPECT_EQ(r.headers.Get("Cache-Control"), c.cache) << c.path;
    }
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.path;
    if (c.method == "HEAD") {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.headers.Get("Content-Length"),
                std::to_string(app_.Web.at("app/deck.js").data.size()));
    }
  }
  auto sw = Do(kPhone, "GET", "/sw.js");
  EXPECT_EQ(sw.headers.Get("Service-Worker-Allowed"), "/");
  auto ping = Do(kPhone, "GET", "/api/ping");
  EXPECT_EQ(ping.headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(ping.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(ping.body, "{\"app\":\"Veltrano\",\"version\":\"1.0.2\"}\n");
}

// The bytes of a gzip member, or "" when they are not one.
std::string Gunzip(std::string_view gz) {
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 makes it accept the gzip wrapper and nothing else,
  // so a raw zlib stream fails.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int rc = Z_OK;
  // inflate returns Z_OK while there is more to do and Z_STREAM_END at the end of the member.
  // Input that is cut short gives Z_BUF_ERROR, which ends the loop as well.
  while (rc == Z_OK) {
    char buf[16384];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Appends just the bytes written in this round: with 384 bytes still free, 16384 - 384 = 16000
    // are taken.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  // Bytes left over after the member count as a failure too, so a body with something appended
  // does not pass as gzip.
  return rc == Z_STREAM_END && z.avail_in == 0 ? out : std::string();
}

TEST_F(ServerTest, GzipOnlyWhenAccepted) {
  struct Case {
    const char* accept;  // null: no Accept-Encoding field
    bool gzip;
  };
  const Case cases[] = {
      {nullptr, false},
      {"gzip", true},
      {"gzip;q=0", false},
      {"br, gzip;q=0.5", true},
      {"*", true},
      {"identity", false},
      {"", false},
      {"deflate, br", false},
      {"GZIP ; Q=0.8", true},
      {"x-gzip", true},
      {"*;q=0", false},
      {"gzip;q=0.000, *", false},  // a named coding outranks "*"
      {"gzip;q=0.5, identity", false},
      {"gzip;q=0.5, identity;q=0.5", true},
      {"gzip;q=abc", false},
      {"gzip;q=1.5", false},
  };
  const std::string plain(app_.Web.at("app/deck.js").data);
  std::set<std::string> tags;
  for (const auto& c : cases) {
    const std::string name = c.accept ? c.accept : "(none)";
    Headers h;
    if (c.accept) h.Set("Accept-Encoding", c.accept);
    auto r = Do(kPhone, "GET", "/app/deck.js", h);
    ASSERT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.headers.Get("Vary"), "Accept-Encoding") << name;
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/javascript; charset=utf-8") << name;
    EXPECT_EQ(r.headers.Get("Content-Encoding"), c.gzip ? "gzip" : "") << name;
    EXPECT_EQ(c.gzip ? Gunzip(r.body) : r.body, plain) << name;
    if (c.gzip) {
      EXPECT_LT(r.body.size(), plain.size()) << name;
    }
    const std::string tag = r.headers.Get("ETag");
    EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
    tags.insert(tag);
  }
  EXPECT_EQ(tags.size(), 2u);  // one tag for each representation
  // A file without a compressed copy is never compressed and never varies.
  Headers gz;
  gz.Set("Accept-Encoding", "gzip");
  auto png = Do(kPhone, "GET", "/icons/icon-192.png", gz);
  EXPECT_EQ(png.headers.Get("Content-Encoding"), "");
  EXPECT_FALSE(png.headers.Has("Vary"));
  EXPECT_EQ(png.body, app_.Web.at("icons/icon-192.png").data);
}

// Both representations of a file carry the same fields, byte for byte, but
// for the ones that name the representation; HEAD carries those of GET.
TEST_F(ServerTest, GzipAndIdentityRepliesCarryTheSameFields) {
  auto fields = [](const ClientResponse& r) {
    std::multiset<std::string> out;
    for (const auto& [k, v] : r.headers.All())
      if (!httpx::EqualFold(k, "Content-Encoding") && !httpx::EqualFold(k, "ETag") &&
          !httpx::EqualFold(k, "Content-Length") && !httpx::EqualFold(k, "Date"))
        out.insert(k + ": " + v);
    return out;
  };
  Headers gz;
  gz.Set("Accept-Encoding", "gzip");
  for (const char* path : {"/app.js", "/", "/sw.js", "/app.css"}) {
    for (const char* method : {"GET", "HEAD"}) {
      const std::string what = std::string(method) + " " + path;
      auto plain = Do(kPhone, method, path);
      auto packed = Do(kPhone, method, path, gz);
      ASSERT_EQ(plain.status, 200) << what;
      ASSERT_EQ(packed.status, 200) << what;
      EXPECT_EQ(packed.headers.Get("Content-Encoding"), "gzip") << what;
      EXPECT_EQ(fields(plain), fields(packed)) << what;
      EXPECT_EQ(fields(plain), fields(Do(kPhone, "GET", path))) << what;
      for (const char* name : {"Content-Security-Policy", "X-Content-Type-Options",
                               "X-Frame-Options", "Vary", "Cache-Control", "Content-Type"})
        EXPECT_EQ(plain.headers.Values(name).size(), 1u) << what << " " << name;
    }
  }
}

TEST_F(ServerTest, EntityTagsAnswerNotModified) {
  Headers gzip;
  gzip.Set("Accept-Encoding", "gzip");
  const std::string plainTag = Do(kPhone, "GET", "/app/deck.js").headers.Get("ETag");
  const std::string gzipTag = Do(kPhone, "GET", "/app/deck.js", gzip).headers.Get("ETag");
  ASSERT_NE(plainTag, gzipTag);
  const std::size_t plainSize = app_.Web.at("app/deck.js").data.size();
  const std::size_t gzipSize = app_.Web.at("app/deck.js").gzip.size();

  struct Case {
    std::string name, method, ifNoneMatch;  // ifNoneMatch empty: no field
    bool acceptGzip;
    int status;
  };
  const std::vector<Case> cases = {
      {"exact", "GET", plainTag, false, 304},
      {"list", "GET", "\"other\", " + plainTag + ",\"more\"", false, 304},
      {"star", "GET", "*", false, 304},
      {"weak", "GET", "W/" + plainTag, false, 304},
      {"gzip tag, gzip", "GET", gzipTag, true, 304},
      {"other", "GET", "\"0123456789abcdef\"", false, 200},
      {"unquoted", "GET", plainTag.substr(1, plainTag.size() - 2), false, 200},
      {"gzip tag, plain", "GET", gzipTag, false, 200},
      {"plain tag, gzip", "GET", plainTag, true, 200},
      {"head", "HEAD", "", false, 200},
      {"head gzip", "HEAD", "", true, 200},
      {"head match", "HEAD", plainTag, false, 304},
  };
  for (const auto& c : cases) {
    Headers h;
    if (!c.ifNoneMatch.empty()) h.Set("If-None-Match", c.ifNoneMatch);
    if (c.acceptGzip) h.Set("Accept-Encoding", "gzip");
    auto r = Do(kPhone, c.method, "/app/deck.js", h);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.headers.Get("ETag"), c.acceptGzip ? gzipTag : plainTag) << c.name;
    EXPECT_EQ(r.headers.Get("Cache-Control"), "public, max-age=300") << c.name;
    EXPECT_EQ(r.headers.Get("Vary"), "Accept-Encoding") << c.name;
    EXPECT_EQ(r.headers.Get("Content-Security-Policy"), kCSP) << c.name;
    if (c.status == 304 || c.method == "HEAD") {
      EXPECT_EQ(r.body, "") << c.name;
    } else {
      EXPECT_EQ(r.body.size(), c.acceptGzip ? gzipSize : plainSize) << c.name;
    }
    if (c.status == 304) {
      EXPECT_FALSE(r.headers.Has("Content-Encoding")) << c.name;
    } else if (c.method == "HEAD") {
      EXPECT_EQ(r.headers.Get("Content-Length"),
                std::to_string(c.acceptGzip ? gzipSize : plainSize))
          << c.name;
      EXPECT_EQ(r.headers.Get("Content-Encoding"), c.acceptGzip ? "gzip" : "") << c.name;
    }
  }
}

// The three listeners serve pages that differ in the role written into them. Each page needs tags
// of its own, or a browser could keep showing the page of another role.
TEST_F(ServerTest, EachRoleHasItsOwnAppPage) {
  Headers gzip;
  gzip.Set("Accept-Encoding", "gzip");
  struct Case {
    Which which;
    std::string path, role;
  };
  const Case cases[] = {
      {kPhone, "/", "phone"},
      {kAdmin, "/", "admin"},
      {kLanding, "/index.html", "landing"},
  };
  std::set<std::string> tags;
  for (const auto& c : cases) {
    auto plain = Do(c.which, "GET", c.path);
    auto packed = Do(c.which, "GET", c.path, gzip);
    EXPECT_EQ(packed.headers.Get("Content-Encoding"), "gzip") << c.role;
    EXPECT_EQ(Gunzip(packed.body), plain.body) << c.role;
    EXPECT_NE(plain.body.find("content=\"" + c.role + "\""), std::string::npos) << c.role;
    tags.insert(plain.headers.Get("ETag"));
    tags.insert(packed.headers.Get("ETag"));
    // A tag of one role's page is not another's.
    Headers h;
    // Offers this page's plain tag to all three listeners. Only the one it came from may answer
    // 304.
    h.Set("If-None-Match", plain.headers.Get("ETag"));
    for (const auto& other : cases)
      EXPECT_EQ(Do(other.which, "GET", other.path, h).status, &other == &c ? 304 : 200)
          << c.role << " tag at " << other.role;
  }
  // Three roles with a plain and a gzip form each make six different tags.
  EXPECT_EQ(tags.size(), 6u);
}

// The settings page's modules are the PC's own listener's alone: a phone
// (and the setup listener) gets 404 for every one of them, never the app
// page in their place, and the PC's own page gets each as it is.
TEST_F(ServerTest, PhonesNeverGetTheSettingsModules) {
  int modules = 0;
  for (const auto& [name, file] : app_.Web) {
    if (!name.starts_with("settings/")) continue;
    ++modules;
    const std::string path = "/" + name;
    auto admin = Do(kAdmin, "GET", path);
    EXPECT_EQ(admin.status, 200) << path;
    EXPECT_EQ(admin.headers.Get("Content-Type"), "text/javascript; charset=utf-8") << path;
    EXPECT_EQ(admin.body, file.data) << path;
    for (Which w : {kPhone, kLanding}) {
      auto r = Do(w, "GET", path);
      EXPECT_EQ(r.status, 404) << path;
      EXPECT_EQ(r.body.find("veltrano-role"), std::string::npos) << path;
    }
  }
  EXPECT_GT(modules, 0);
  EXPECT_EQ(Do(kPhone, "GET", "/settings/settings.js").status, 404);
  EXPECT_EQ(Do(kAdmin, "GET", "/settings/settings.js").status, 200);
  // The phone's own modules are the phone's and the PC's alike.
  EXPECT_EQ(Do(kPhone, "GET", "/app/phone.js").status, 200);
  EXPECT_EQ(Do(kAdmin, "GET", "/app/phone.js").status, 200);
}

// With the setting off, the plain HTTP listener has just the landing page and its helpers. With it
// on, the same listener serves the phone app and its API.
TEST_F(ServerTest, LandingFollowsHTTPControlSetting) {
  auto landing = Do(kLanding, "GET", "/");
  EXPECT_NE(landing.body.find("landing.js"), std::string::npos);
  auto pair = Do(kLanding, "POST", "/api/pair", {}, "{}");
  // The pairing endpoint is not there yet: the path matches a GET route at most, so POST gets 405.
  EXPECT_EQ(pair.status, 405);

  // The listeners are not restarted, so the change has to take effect on the next request.
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.AllowHTTPControl = true;
    return OK();
  }).ok());
  auto app = Do(kLanding, "GET", "/");
  EXPECT_NE(app.body.find("content=\"phone\""), std::string::npos);
  EXPECT_EQ(Do(kLanding, "POST", "/api/pair", {}, "{}").status, 410);  // reaches pairing
  // "/welcome" stays the landing page even while "/" is the phone app.
  EXPECT_NE(Do(kLanding, "GET", "/welcome").body.find("landing.js"), std::string::npos);

  // Sends the Host that a phone on the home network would use. The reply must repeat it without
  // its port.
  auto info = Do(kLanding, "GET", "/api/landing", [] {
    Headers h;
    h.Set("Host", "192.168.1.20:8764");
    return h;
  }());
  auto j = JSON(info);
  // The port the program normally uses, not the one the system gave the test's phone listener.
  EXPECT_EQ(j["httpsPort"], 8765);
  EXPECT_EQ(j["host"], "192.168.1.20");
  EXPECT_EQ(j["fingerprint"], tls_->Fingerprint());
  EXPECT_EQ(j["pcName"], "TestPC");
  EXPECT_EQ(j["version"], "1.0.2");
  EXPECT_EQ(j["httpControl"], true);

  // The same certificate is offered in two forms, DER at /ca.crt and PEM at /ca.pem, each with its
  // own content type. The phone listener has it as well.
  auto der = Do(kLanding, "GET", "/ca.crt");
  EXPECT_EQ(der.headers.Get("Content-Type"), "application/x-x509-ca-cert");
  EXPECT_EQ(der.headers.Get("Content-Disposition"),
            "attachment; filename=\"Veltrano-Local-CA.crt\"");
  EXPECT_EQ(der.body, tls_->CADER());
  auto pem = Do(kLanding, "GET", "/ca.pem");
  EXPECT_EQ(pem.headers.Get("Content-Type"), "application/x-pem-file");
  EXPECT_EQ(pem.body, tls_->CAPEM());
  EXPECT_EQ(Do(kPhone, "GET", "/ca.crt").body, tls_->CADER());
}

TEST_F(ServerTest, OversizedBodyIsABadRequest) {
  // 600 * 1024 = 614400 bytes are above the body limit. The reply is an ordinary 400 in the JSON
  // envelope, with the prefix that readJSON gives to read failures.
  auto r = Do(kPhone, "POST", "/api/pair", {}, std::string(600 * 1024, ' '));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Err(r), "bad request body: request body too large");
  struct Case {
    std::string body, want;
  };
  // An empty body, one that breaks off and one with a number for the PIN. No window is open, so a
  // 400 instead of 410 shows that the body is judged before the pairing state. With the request
  // above these make four, inside the address's budget of five.
  std::vector<Case> cases = {
      {"", "bad request body: "},
      {"{", "bad request body: "},
      {"{\"pin\": 5}", "bad request body: "},
  };
  for (const auto& c : cases) {
    auto b = Do(kPhone, "POST", "/api/pair", {}, c.body);
    EXPECT_EQ(b.status, 400) << c.body;
    EXPECT_TRUE(Err(b).starts_with(c.want)) << b.body;
  }
}

// Replies that the transport makes by itself carry the security headers too.
// Plain HTTP sent to the phone listener is told the https address.
TEST_F(ServerTest, TransportRepliesCarrySecurityHeaders) {
  struct Case {
    const char* name;
    Which which;
    std::string raw;
    int status;
    std::string body;  // checked when not empty
  };
  // None of these requests reaches a handler. The first speaks plain HTTP where TLS is expected,
  // the second lacks the Host field that HTTP/1.1 demands, and the third has a header of 70000
  // bytes against a limit of 65536.
  std::vector<Case> cases = {
      {"plain HTTP to the HTTPS port", kPhone, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400,
       "This is an HTTPS port: use https://" + phone_->Addr() + "/\n"},
      {"no Host header", kAdmin, "GET / HTTP/1.1\r\n\r\n", 400, ""},
      {"header over 64 KiB", kLanding,
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       431, ""},
  };
  for (const auto& c : cases) {
    auto cl = Client::Dial(Srv(c.which).Addr());  // a plain TCP connection in every case
    ASSERT_TRUE(cl.ok()) << c.name;
    ASSERT_TRUE((*cl)->SendRaw(c.raw).ok()) << c.name;
    auto r = (*cl)->ReadResponse();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body) << c.name;
    }
    EXPECT_EQ(r->headers.Get("Content-Security-Policy"), kCSP) << c.name;
    EXPECT_EQ(r->headers.Get("X-Frame-Options"), "DENY") << c.name;
    EXPECT_EQ(r->headers.Get("Cross-Origin-Resource-Policy"), "same-origin") << c.name;
    // After such an error the server cannot tell where a next request would begin, so it has to
    // close the connection.
    EXPECT_TRUE((*cl)->PeerClosed()) << c.name;
  }
}

// Pairing requests whose bodies never come, from twenty home addresses each
// within its budgets, hold no handler thread: the settings page and a paired
// phone are still answered at once.
TEST_F(ServerTest, StalledBodiesStallNobodyElse) {
  std::string devToken = PairPhone();
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 2; i <= 21; ++i) {
    DialOptions o;
    o.tls = true;
    o.local_ip = "127.0.0." + std::to_string(i);
    auto c = Client::Dial(phone_->Addr(), o);
    ASSERT_TRUE(c.ok()) << o.local_ip << ": " << c.error().message();
    ASSERT_TRUE((*c)->SendRaw("POST /api/pair HTTP/1.1\r\nHost: " + phone_->Addr() +
                              "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n")
                    .ok());
    stalled.push_back(std::move(*c));
  }
  // Every stalled request is past its header once each holds its body's room.
  for (int i = 0; i < 1000 && phone_->BodyBytesInFlight() < 20 * 100u; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(phone_->BodyBytesInFlight(), 20 * 100u);
  struct Case {
    Which which;
    Headers auth;
  };
  for (const auto& c : {Case{kAdmin, Admin()}, Case{kPhone, Bearer(devToken)}}) {
    DialOptions o;
    o.tls = c.which == kPhone;
    o.timeout = 10s;  // well short of the stalled requests' own 30 s deadline
    auto r = httpx::testing::Fetch(Srv(c.which).Addr(), "GET", "/api/rev", c.auth, {}, o);
    ASSERT_TRUE(r.ok()) << (c.which == kPhone ? "phone: " : "admin: ") << r.error().message();
    EXPECT_EQ(r->status, 200) << r->body;
  }
}

std::string Zbar(const std::string& png) {
  auto path = std::filesystem::temp_directory_path() / "veltrano-pair-qr.png";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before zbarimg reads it.
  std::ofstream(path, std::ios::binary) << png;
  std::string out;
  // If the command cannot be started, the result stays empty. Otherwise it is the text of the code
  // with the line break that zbarimg prints after it.
  if (FILE* f = popen(("zbarimg --quiet --raw " + path.string()).c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
    pclose(f);
  }
  std::filesystem::remove(path);
  return out;
}

std::string Unbase64(const std::string& s) {
  // Decoded data is shorter than its base64 text, so the length of the input is room enough.
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0;
  // "TQ==" decodes to 3 bytes, of which 2 are padding, and leaves the single byte "M".
  out.resize(out.size() - pad);
  return out;
}

// Walks through the life of one pairing: open a window, fail once, succeed, find the window used
// up, see the device listed, get locked out by a pause and finally forget the device. Each step
// depends on the state the one before it left.
TEST_F(ServerTest, PairingExchange) {
  auto start = Do(kAdmin, "POST", "/api/admin/pair/start", Admin());
  ASSERT_EQ(start.status, 200) << start.body;
  auto s = JSON(start);
  EXPECT_EQ(s["ok"], true);
  std::string token = s["token"], pin = s["pin"];
  EXPECT_EQ(s["devices"], 0);
  EXPECT_EQ(s["fingerprint"], tls_->Fingerprint());
  ASSERT_EQ(s["urls"].size(), 2u);
  const auto& u = s["urls"][0];
  EXPECT_EQ(u["ip"], "192.168.1.20");
  EXPECT_EQ(u["interface"], "Wi-Fi");
  // The QR code holds the plain HTTP link to the landing listener, with the token in the path. The
  // secure link carries it after "#", a part that browsers do not send to the server.
  EXPECT_EQ(u["url"], "http://192.168.1.20:8764/p/" + token);
  EXPECT_EQ(u["secure"], "https://192.168.1.20:8765/#pair=" + token);
  std::string qr = u["qr"];
  ASSERT_TRUE(qr.starts_with("data:image/png;base64,"));
  // The picture is decoded only where zbarimg is installed; elsewhere the test goes on without
  // this check.
  if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
    // 22 is the length of "data:image/png;base64,".
    std::string png = Unbase64(qr.substr(22));
    EXPECT_EQ(Zbar(png), std::string(u["url"]) + "\n");
  }
  EXPECT_TRUE(Logged("pairing window opened (2 addresses)"));
  EXPECT_EQ(JSON(Do(kAdmin, "GET", "/api/admin/devices", Admin()))["pairing"], true);

  // The PIN is random and could be 000000 itself, so the wrong one is chosen to differ from it.
  std::string wrong = pin == "000000" ? "111111" : "000000";
  auto bad = Do(kPhone, "POST", "/api/pair", {},
                wire::Encode({{"token", token}, {"pin", wrong}, {"name", "x"}}));
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(Err(bad), "wrong PIN (4 tries left)");
  EXPECT_TRUE(Logged("pairing refused from 127.0.0.1: wrong PIN"));

  // Member names match without regard to case.
  auto ok = Do(kPhone, "POST", "/api/pair", {},
               wire::Encode({{"Token", token}, {"PIN", " " + pin + " "}, {"NAME", " Pixel 8 "}}));
  // The wrong attempt before did not close the window, and blanks around the PIN are ignored.
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto o = JSON(ok);
  EXPECT_EQ(o["ok"], true);
  EXPECT_EQ(o["name"], "Pixel 8");
  std::string devToken = o["token"];
  EXPECT_EQ(devToken.size(), 43u);
  auto cfg = store_->Get();
  ASSERT_EQ(cfg.Devices.size(), 1u);
  EXPECT_EQ(cfg.Devices[0].ID, o["deviceId"]);
  // The store holds a hash, so the token in this reply is the phone's copy to keep.
  EXPECT_EQ(cfg.Devices[0].TokenHash, config::HashToken(devToken));
  EXPECT_EQ(cfg.Devices[0].LastIP, "127.0.0.1");
  EXPECT_TRUE(Logged("paired new device \"Pixel 8\" (" + cfg.Devices[0].ID + ") from 127.0.0.1"));

  // A second phone with the same QR code and PIN.
  auto again = Do(kPhone, "POST", "/api/pair", {},
                  wire::Encode({{"token", token}, {"pin", pin}, {"name", "y"}}));
  // The first success closed the window, so even the right token and PIN are answered with 410.
  EXPECT_EQ(again.status, 410);
  EXPECT_EQ(Err(again),
            "pairing code expired or already used \u2014 open Veltrano on your PC and scan a "
            "fresh QR code");

  auto list = JSON(Do(kAdmin, "GET", "/api/admin/devices", Admin()));
  // The list is sent as bare data, without the "ok" member that the start reply has.
  EXPECT_FALSE(list.contains("ok"));
  EXPECT_EQ(list["pairing"], false);
  ASSERT_EQ(list["devices"].size(), 1u);
  EXPECT_EQ(list["devices"][0]["name"], "Pixel 8");
  EXPECT_EQ(list["devices"][0]["lastIP"], "127.0.0.1");

  // The token authenticates; pausing locks the phone out but not the PC.
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.Paused = true;
    return OK();
  }).ok());
  Headers lower;
  // The scheme name is written in lower case here and must be accepted as well.
  lower.Set("Authorization", "bearer " + devToken);
  auto paused = Do(kPhone, "POST", "/api/device/forget", lower);
  // The pause is checked after the token but before the action, so the device is still there and
  // can be forgotten further down.
  EXPECT_EQ(paused.status, 423);
  EXPECT_EQ(Err(paused), "Veltrano is paused on the PC");
  EXPECT_EQ(Do(kAdmin, "GET", "/api/admin/devices", Admin()).status, 200);
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.Paused = false;
    return OK();
  }).ok());
  EXPECT_EQ(Do(kPhone, "POST", "/api/device/forget", Bearer(devToken)).status, 200);
  EXPECT_TRUE(store_->Get().Devices.empty());
  // The same token is unknown once its device is gone, so repeating the request gives 401.
  auto gone = Do(kPhone, "POST", "/api/device/forget", Bearer(devToken));
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(Err(gone), "this phone is not paired (or was removed) \u2014 scan the QR code again");
}

// Two limits meet here: five wrong PINs end the window, and five attempts use up the address's
// budget. The clock stands still until Advance, so the two can be told apart by status, 410 for
// the window and 429 for the budget.
TEST_F(ServerTest, WrongPINsAndPairingBudget) {
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  std::string token = s["token"], pin = s["pin"];
  std::string wrong = pin == "000000" ? "111111" : "000000";
  auto attempt = [&](const std::string& p) {
    return Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", token}, {"pin", p}, {"name", "x"}}));
  };
  for (int left = 4; left >= 1; --left) {
    auto r = attempt(wrong);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Err(r), "wrong PIN (" + std::to_string(left) + " tries left)");
    if (left > 1) continue;
  }
  auto fifth = attempt(wrong);
  EXPECT_EQ(fifth.status, 410);
  EXPECT_EQ(Err(fifth), "too many wrong PINs \u2014 start pairing again on your PC");
  // Five attempts spent the address's pairing budget.
  auto sixth = attempt(pin);
  // Even the right PIN is not looked at while the budget is empty.
  EXPECT_EQ(sixth.status, 429);
  EXPECT_EQ(Err(sixth), "too many attempts \u2014 wait a moment");
  Advance(5s);
  auto later = attempt(pin);
  EXPECT_EQ(later.status, 410);  // the budget refilled; the window is gone
  // Five seconds gave back a single attempt, and the one above used it.
  EXPECT_EQ(attempt(pin).status, 429);
}

// The store starts with 16 devices, which is the limit, so the right token and PIN are still
// refused with 409. The refusal adds nothing and closes the window.
TEST_F(ServerTest, DeviceLimit) {
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    for (int i = 0; i < 16; ++i) c.Devices.push_back(auth::NewDevice("p", "", Now()).first);
    return OK();
  }).ok());
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  EXPECT_EQ(s["devices"], 16);
  auto r = Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", "17th"}}));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(Err(r), "too many paired devices \u2014 remove one in Veltrano settings on your PC");
  EXPECT_EQ(store_->Get().Devices.size(), 16u);
  EXPECT_EQ(JSON(Do(kAdmin, "GET", "/api/admin/devices", Admin()))["pairing"], false);
}

TEST_F(ServerTest, PairingRefusesNamesWithControlCharacters) {
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  // Token and PIN are right every time, so only the name can be the reason for a refusal.
  auto pair = [&](const std::string& name) {
    return Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", name}}));
  };
  // Four refusals and the success stay within the address's pairing budget.
  for (const std::string name : {"x\nINJECTED", "tab\tbell\x07", "n\xC2\x85" "el", "l\xE2\x80\xA8s"}) {
    // Besides the line break, tab and bell, the names hold U+0085, a control character, and
    // U+2028, the line separator, both as UTF-8 bytes. The literal with \x85 is split in two
    // because the "e" after it would be read as another hexadecimal digit.
    auto r = pair(name);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(Err(r), "device name must not contain control characters or line breaks");
  }
  EXPECT_TRUE(store_->Get().Devices.empty());
  // The window is still open, and white space around a name is no fault.
  auto ok = pair(" Pixel\n");
  // Trimming comes before the check, so the line break at the end of this name is gone by then.
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(JSON(ok)["name"], "Pixel");
}

TEST_F(ServerTest, DeviceNamesRefuseDirectionOverrides) {
  // The same message is expected from pairing and from renaming, which must apply the same rule.
  constexpr std::string_view kBidi =
      "device name must not contain characters that change the direction of the text";
  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  auto pair = [&](const std::string& name) {
    return Do(kPhone, "POST", "/api/pair", {},
              wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", name}}));
  };
  // "Right<U+202E>exe.txt" would show as "Righttxt.exe". Four refusals and
  // the success stay within the address's pairing budget.
  for (const std::string name :
       {"Right\u202Eexe.txt", "a\u202Ab", "\u2066isolated\u2069", "x\u2067y"}) {
    auto r = pair(name);
    // Quote is meant for the failure message, where the raw characters could turn the text around.
    EXPECT_EQ(r.status, 400) << Quote(name);
    EXPECT_EQ(Err(r), kBidi) << Quote(name);
  }
  EXPECT_TRUE(store_->Get().Devices.empty());
  auto ok = pair("Pixel \u05e2\u05d1\u05e8\u05d9\u05ea");  // right-to-left letters are fine
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The device just paired now serves for the renaming checks.
  const std::string id = store_->Get().Devices.at(0).ID;
  for (const std::string name : {"Right\u202Dexe.txt", "\u2068n\u2069", "a\u202Cb"}) {
    auto r = Do(kAdmin, "PATCH", "/api/admin/devices/" + id, Admin(),
                wire::Encode({{"name", name}}));
    EXPECT_EQ(r.status, 400) << Quote(name);
    EXPECT_EQ(Err(r), kBidi) << Quote(name);
  }
  // None of the refused names may replace the stored one.
  EXPECT_EQ(store_->Get().Devices.at(0).Name, "Pixel \u05e2\u05d1\u05e8\u05d9\u05ea");
}

TEST_F(ServerTest, AdminKeyChecks) {
  std::string key = store_->Get().AdminKey;
  struct Case {
    std::string name;
    // Without a value the header is not sent at all, which differs from sending it empty.
    std::optional<std::string> value;
    int status;
  };
  // "short" and "long" are one character off the real key, which has 48, so a comparison that
  // stopped at the shorter length would let them through.
  std::vector<Case> cases = {
      {"missing", std::nullopt, 401},
      {"empty", "", 401},
      {"wrong", std::string(48, 'a'), 401},
      {"short", key.substr(0, 47), 401},
      {"long", key + "0", 401},
      {"upper", [&] {
         std::string u = key;
         for (char& ch : u) ch = static_cast<char>(std::toupper(ch));
         // A key made of digits alone has no upper-case form of its own. "x" then keeps this case
         // a wrong key.
         return u == key ? std::string("x") : u;
       }(), 401},
      {"right", key, 200},
  };
  for (const auto& c : cases) {
    Headers h;
    if (c.value) h.Set("X-Veltrano-Admin", *c.value);
    auto r = Do(kAdmin, "GET", "/api/admin/devices", h);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(Err(r), "open Veltrano settings from the tray icon") << c.name;
    }
  }
  // A device token is no administrator key, and the key is no device token.
  std::string devToken = PairPhone();
  EXPECT_EQ(Do(kAdmin, "GET", "/api/admin/devices", Bearer(devToken)).status, 401);
  EXPECT_EQ(Do(kPhone, "POST", "/api/device/forget", Bearer(key)).status, 401);
  // The admin routes do not exist on the phone listener, so even the right key gets 405, the
  // router's answer, and not 401.
  EXPECT_EQ(Do(kPhone, "POST", "/api/admin/pair/start", Admin()).status, 405);
}

TEST_F(ServerTest, RenameAndRemoveDevices) {
  std::string devToken = PairPhone();
  std::string id = store_->Get().Devices.at(0).ID;
  // "stored" is the name expected in the store after the request, whether or not it was accepted.
  struct Case {
    std::string id, body;
    int status;
    std::string error, stored;
  };
  // 1 + 38 + 1 makes exactly 40 with the blanks, the longest name allowed.
  std::string spaced38 = " " + std::string(38, 'r') + " ";  // 40 code points as sent
  // The cases run in order against one device: the first four leave "Pixel" in place, the fifth
  // renames it, and the last must leave the new name alone. A body that is not JSON gets the same
  // message as a missing name.
  std::vector<Case> cases = {
      {id, wire::Encode({{"name", std::string(41, 'n')}}), 400, "name must be 1-40 characters",
       "Pixel"},
      {id, wire::Encode({{"name", "   "}}), 400, "name must be 1-40 characters", "Pixel"},
      {id, "not json", 400, "name must be 1-40 characters", "Pixel"},
      {id, wire::Encode({{"name", "x\nINJECTED"}}), 400,
       "device name must not contain control characters or line breaks", "Pixel"},
      {id, wire::Encode({{"Name", spaced38}}), 200, "", std::string(38, 'r')},
      {"000000000000", wire::Encode({{"name", "x"}}), 404, "no such device",
       std::string(38, 'r')},
  };
  for (const auto& c : cases) {
    auto r = Do(kAdmin, "PATCH", "/api/admin/devices/" + c.id, Admin(), c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Err(r), c.error);
    }
    EXPECT_EQ(store_->Get().Devices.at(0).Name, c.stored) << c.body;
  }
  // The renamed phone keeps its token.
  EXPECT_EQ(store_->Get().Devices.at(0).TokenHash, config::HashToken(devToken));
  auto del = Do(kAdmin, "DELETE", "/api/admin/devices/" + id, Admin());
  EXPECT_EQ(del.status, 200);
  EXPECT_TRUE(Logged("device " + id + " removed"));
  EXPECT_EQ(Err(Do(kAdmin, "DELETE", "/api/admin/devices/" + id, Admin())), "no such device");
  // Removing a device ends its token at once.
  EXPECT_EQ(Do(kPhone, "POST", "/api/device/forget", Bearer(devToken)).status, 401);
}

TEST_F(ServerTest, ChangesThatCannotBeStoredAreRefusedAndNotApplied) {
  // A store on a real file whose every write fails: a folder sits where the
  // temporary file of each write belongs.
  config::Config seeded = store_->Get();  // the same administrator key
  // The device is put in before the store is made, so it does not need a write that could not
  // succeed.
  auto [kept, keptToken] = auth::NewDevice("Kept", "", Now());
  seeded.Devices.push_back(kept);
  auto onDisk = std::make_unique<config::Store>(dir_ / "config.json", std::move(seeded));
  // The running listeners use the new store from the next request on. No request is under way at
  // this point.
  app_.Store = onDisk.get();
  // The entry inside keeps the folder from being empty, so a plain remove cannot clear it out of
  // the way.
  std::filesystem::create_directories(dir_ / "config.json.tmp" / "occupied");

  auto s = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  auto pair = Do(kPhone, "POST", "/api/pair", {},
                 wire::Encode({{"token", s["token"]}, {"pin", s["pin"]}, {"name", "New"}}));
  // Pairing answers a failed save with 409, the admin calls below with 500. Both pass on the
  // reason, which names the temporary file.
  EXPECT_EQ(pair.status, 409);
  EXPECT_NE(Err(pair).find("config.json.tmp"), std::string::npos) << pair.body;
  EXPECT_FALSE(JSON(pair).contains("token"));

  struct Case {
    std::string method, target, body;
  };
  const std::vector<Case> cases = {
      {"PATCH", "/api/admin/devices/" + kept.ID, wire::Encode({{"name", "Renamed"}})},
      {"DELETE", "/api/admin/devices/" + kept.ID, ""},
  };
  for (const auto& c : cases) {
    auto r = Do(kAdmin, c.method, c.target, Admin(), c.body);
    EXPECT_EQ(r.status, 500) << c.method;
    EXPECT_NE(Err(r).find("config.json.tmp"), std::string::npos) << r.body;
  }
  auto forget = Do(kPhone, "POST", "/api/device/forget", Bearer(keptToken));
  EXPECT_EQ(forget.status, 500) << forget.body;

  // Nothing of it is live: no new device takes a slot, the old one keeps
  // its name and its token still works.
  const auto devices = onDisk->Get().Devices;
  // Shows that a change is not kept in memory when its write fails.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].Name, "Kept");
  EXPECT_FALSE(Logged("paired new device"));
  EXPECT_FALSE(Logged("removed"));
  // onDisk is destroyed at the end of this test while the listeners run on until TearDown, so the
  // App has to let go of it first.
  app_.Store = store_.get();
}

TEST_F(ServerTest, LastSeenWrittenAtMostEveryFiveMinutes) {
  std::string devToken = PairPhone();
  // With the pause set, forget is refused with 423 and the device stays, so the same request can
  // be repeated to record visits.
  ASSERT_TRUE(store_->Update([](config::Config& c) {
    c.Settings.Paused = true;  // authenticated requests are recorded, then refused
    return OK();
  }).ok());
  auto seen = [&] { return store_->Get().Devices.at(0).LastSeen; };
  const Time t0 = Time(std::chrono::nanoseconds(clock_.load()));
  const std::int64_t rev = store_->Get().Rev;
  // A new address makes the first record visible: LastSeen equals the time of pairing, but LastIP
  // changes.
  SetPeer("192.168.1.44:3000");
  EXPECT_EQ(Do(kPhone, "POST", "/api/device/forget", Bearer(devToken)).status, 423);
  EXPECT_EQ(seen(), t0);
  EXPECT_EQ(store_->Get().Devices.at(0).LastIP, "192.168.1.44");
  // 4 minutes after the record nothing is written, and 4 + 1 = 5 minutes after it the next write
  // is due.
  Advance(4min);
  Do(kPhone, "POST", "/api/device/forget", Bearer(devToken));
  EXPECT_EQ(seen(), t0);
  Advance(1min);
  Do(kPhone, "POST", "/api/device/forget", Bearer(devToken));
  EXPECT_EQ(seen(), t0 + 5min);
  // Recording a visit leaves the revision alone, so polling phones do not take it for a change of
  // the deck.
  EXPECT_EQ(store_->Get().Rev, rev);
}

// The revision that phones poll is answered on the network thread, except
// for the request that records the phone as seen, which writes the
// configuration and so goes to a handler thread.
TEST_F(ServerTest, OnlyRequestsThatNeverWriteAreQuick) {
  const std::string devToken = PairPhone();
  // Builds a request without a connection and asks Quick directly, so nothing is answered or
  // recorded by the question itself.
  auto quick = [&](const char* method, const char* target, Headers h) {
    auto r = httpx::Request::Make(method, target, std::move(h), "");
    EXPECT_TRUE(r.ok());
    return r.ok() && app_.Quick(*r);
  };
  EXPECT_TRUE(quick("GET", "/app.js", {}));
  EXPECT_TRUE(quick("HEAD", "/", {}));
  EXPECT_FALSE(quick("GET", "/api/state", Bearer(devToken)));
  EXPECT_FALSE(quick("POST", "/api/run", Bearer(devToken)));
  EXPECT_FALSE(quick("GET", "/api/rev", Bearer(devToken)));  // not yet seen
  SetPeer("192.168.1.44:3000");
  // This request records the phone, so for the next five minutes its polls have nothing to write
  // and become quick. The administrator, an unknown token and a missing one have no device to
  // record and are quick from the start.
  EXPECT_EQ(Do(kPhone, "GET", "/api/rev", Bearer(devToken)).status, 200);
  EXPECT_EQ(store_->Get().Devices.at(0).LastIP, "192.168.1.44");
  EXPECT_TRUE(quick("GET", "/api/rev", Bearer(devToken)));
  EXPECT_TRUE(quick("GET", "/api/rev", Admin()));
  EXPECT_TRUE(quick("GET", "/api/rev", Bearer("no-such-token")));
  EXPECT_TRUE(quick("GET", "/api/rev", {}));
  Advance(5min);
  EXPECT_FALSE(quick("GET", "/api/rev", Bearer(devToken)));
  // Answered the same either way.
  EXPECT_EQ(Do(kPhone, "GET", "/api/rev", Bearer(devToken)).status, 200);
  // The poll just above recorded the phone again, so this one takes the quick way and must give
  // the same status.
  EXPECT_EQ(Do(kPhone, "GET", "/api/rev", Bearer(devToken)).status, 200);
  EXPECT_EQ(Do(kPhone, "GET", "/api/rev", Bearer("no-such-token")).status, 401);
}

// With reuse set, a repeated visit gets the open window back; without it, each start replaces the
// window and its token.
TEST_F(ServerTest, PairTabVisitsReuseTheOpenWindow) {
  auto first = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), R"({"reuse":true})"));
  // Nothing was open yet, so even a request for reuse opens a new window.
  EXPECT_EQ(first["reused"], false);
  EXPECT_EQ(app_.QRSince(), app_.Now());
  Advance(std::chrono::seconds(30));
  auto again = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), R"({"reuse":true})"));
  EXPECT_EQ(again["reused"], true);
  EXPECT_EQ(again["pin"], first["pin"]);
  EXPECT_EQ(again["token"], first["token"]);
  EXPECT_EQ(app_.QRSince(), app_.Now() - std::chrono::seconds(30))
      << "the QR code has been offered since the window opened";
  auto fresh = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  EXPECT_EQ(fresh["reused"], false);
  EXPECT_NE(fresh["token"], first["token"]);
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), "{").status, 400);

  // Without a home-network address the window still opens, with its PIN.
  app_.LANAddrs = [] { return std::vector<netutil::LANAddr>{}; };
  // The window from "fresh" is still open, since the malformed request before did not disturb it.
  // With no address there is no link and no QR code, so urls is null and QRSince has no time to
  // report.
  auto none = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin(), R"({"reuse":true})"));
  EXPECT_EQ(none["reused"], true);
  EXPECT_TRUE(none["urls"].is_null());
  EXPECT_EQ(none["pin"], fresh["pin"]);
  EXPECT_EQ(app_.QRSince(), std::nullopt);
  ASSERT_EQ(Do(kAdmin, "POST", "/api/admin/pair/cancel", Admin()).status, 200);
  EXPECT_EQ(app_.QRSince(), std::nullopt);
}

// The setup page asks for its script and icon after its check of the secure
// address may have been refused; only the page counts as opening it.
TEST_F(ServerTest, OnlyTheSetupPageItselfIsTheSetupStep) {
  Time now = veltrano::Now();
  app_.Phones->Now = [&] { return now; };
  SetPeer("192.168.1.23:50000");
  ASSERT_EQ(Do(kLanding, "GET", "/p/AbCdEfGhIjKlMnOpQrStUvWx").status, 200);
  const Time opened = now;
  now += std::chrono::seconds(1);
  app_.Phones->Note("192.168.1.23:50001", doctor::Step::refused, 48);
  now += std::chrono::seconds(1);
  for (const char* path : {"/landing.js", "/ca.crt", "/favicon.ico", "/no-such-file"}) {
    Do(kLanding, "GET", path);
    auto steps = app_.Phones->Phones();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].setup, opened) << path;
    EXPECT_EQ(steps[0].last, now) << path;
  }
  const std::string said = doctor::DescribePhone(app_.Phones->Phones()[0], now).text;
  EXPECT_NE(said.find("opened the setup page just now, then refused the certificate"),
            std::string::npos)
      << said;
  // Opening the page again is a new opening.
  ASSERT_EQ(Do(kLanding, "GET", "/").status, 200);
  EXPECT_EQ(app_.Phones->Phones()[0].setup, now);
}

// The App keeps one record for each phone address and fills in its steps as they happen: the setup
// page on the landing listener, the first visit over HTTPS, then the pairing.
TEST_F(ServerTest, PhonesLeaveTheirStepsForTheConnectionCheck) {
  auto start = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
  const std::string token = start["token"];
  SetPeer("192.168.1.23:50000");
  ASSERT_EQ(Do(kLanding, "GET", "/p/" + token).status, 200);
  auto steps = app_.Phones->Phones();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].IP, "192.168.1.23");
  EXPECT_TRUE(steps[0].setup.has_value());
  EXPECT_FALSE(steps[0].secure.has_value());
  ASSERT_EQ(Do(kPhone, "GET", "/").status, 200);
  wire::Json body = {{"token", token}, {"pin", start["pin"]}, {"name", "Pixel"}};
  ASSERT_EQ(Do(kPhone, "POST", "/api/pair", {}, wire::Encode(body)).status, 200);
  steps = app_.Phones->Phones();
  // Still one record, because all three requests came from the same address.
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_TRUE(steps[0].secure.has_value());
  EXPECT_TRUE(steps[0].paired.has_value());
  // A public peer is refused by the guard and leaves nothing.
  SetPeer("8.8.8.8:1");
  EXPECT_EQ(Do(kLanding, "GET", "/p/x").status, 403);
  EXPECT_EQ(app_.Phones->Phones().size(), 1u);

  // The admin listener answers this PC alone, so the pretended address must go before the calls
  // below.
  SetPeer("");
  auto empty = JSON(Do(kAdmin, "GET", "/api/admin/doctor", Admin()));
  // No Connection function is set yet, so the report is an empty list of findings and not an
  // error.
  EXPECT_EQ(empty["findings"], wire::Json::array());
  EXPECT_EQ(Do(kAdmin, "GET", "/api/admin/doctor").status, 401);
  app_.Connection = [] { return wire::Json{{"trouble", true}}; };
  EXPECT_EQ(JSON(Do(kAdmin, "GET", "/api/admin/doctor", Admin()))["trouble"], true);
  // Without a FixFirewall function there is nothing to carry out, which is answered with 404.
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/doctor/fix", Admin()).status, 404);
  bool asked = false, privateToo = false;
  app_.FixFirewall = [&](bool p) {
    asked = true;
    privateToo = p;
    return OK();
  };
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/doctor/fix", Admin(), R"({"private":true})").status,
            200);
  EXPECT_TRUE(asked && privateToo);
  // A value of the wrong type is refused instead of being read as true or false.
  EXPECT_EQ(Do(kAdmin, "POST", "/api/admin/doctor/fix", Admin(), R"({"private":"yes"})").status,
            400);
}

}  // namespace
}  // namespace veltrano::server
