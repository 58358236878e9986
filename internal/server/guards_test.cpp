// The guards in front of every route: who may ask at all (addresses, host
// names, origins, the administrator key), the request budgets, the allowed
// methods, body limits, and the replies the transport makes by itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpx/testing_client.h"
#include "internal/server/testing_server.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;
using httpx::Headers;
using httpx::testing::Client;
using httpx::testing::DialOptions;
using servertest::kCSP;
using servertest::ServerTest;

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
    if (c.allow.empty()) {
      EXPECT_EQ(r.status, 200) << c.path;
      continue;
    }
    EXPECT_EQ(r.status, 405) << c.method << " " << c.path;
    EXPECT_EQ(r.headers.Get("Allow"), c.allow) << c.method << " " << c.path;
  }
}

TEST_F(ServerTest, OversizedBodyIsABadRequest) {
  auto r = Do(kPhone, "POST", "/api/pair", {}, std::string(600 * 1024, ' '));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Err(r), "bad request body: request body too large");
  struct Case {
    std::string body, want;
  };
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

TEST_F(ServerTest, AdminKeyChecks) {
  std::string key = store_->Get().AdminKey;
  struct Case {
    std::string name;
    std::optional<std::string> value;
    int status;
  };
  std::vector<Case> cases = {
      {"missing", std::nullopt, 401},
      {"empty", "", 401},
      {"wrong", std::string(48, 'a'), 401},
      {"short", key.substr(0, 47), 401},
      {"long", key + "0", 401},
      {"upper", [&] {
         std::string u = key;
         for (char& ch : u) ch = static_cast<char>(std::toupper(ch));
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
  EXPECT_EQ(Do(kPhone, "POST", "/api/admin/pair/start", Admin()).status, 405);
}

// The revision that phones poll is answered on the network thread, except
// for the request that records the phone as seen, which writes the
// configuration and so goes to a handler thread.
TEST_F(ServerTest, OnlyRequestsThatNeverWriteAreQuick) {
  const std::string devToken = PairPhone();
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
  EXPECT_EQ(Do(kPhone, "GET", "/api/rev", Bearer(devToken)).status, 200);
  EXPECT_EQ(Do(kPhone, "GET", "/api/rev", Bearer("no-such-token")).status, 401);
}

}  // namespace
}  // namespace veltrano::server
