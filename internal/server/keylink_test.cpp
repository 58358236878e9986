// The one-time codes of the settings page over a real settings listener: a
// code is handed out only for the key, and traded once, within its minute,
// by a page of the listener's own origin, for a session that opens the
// settings router until the program stops; the key itself never comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/auth/auth.h"
#include "internal/server/app.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;
using httpx::Headers;
using httpx::testing::ClientResponse;

// Runs a real App behind a loopback listener on a free port, with two things the tests can steer
// between requests: the time the app sees (clock_) and the remote address it believes a request
// came from (peer_).
class KeyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<config::Store>("", config::Default());
    app_.Store = store_.get();
    app_.Web = EmbeddedWeb();
    app_.PCName = [] { return std::string("TestPC"); };
    // The app's time is whatever clock_ holds, so a code ages only when a test adds to it, however
    // long the requests really take.
    app_.Now = [this] { return Time(std::chrono::nanoseconds(clock_.load())); };
    app_.Init();
    auto s = httpx::Server::Listen("127.0.0.1:0",
                                   [this](httpx::Request& r, httpx::Response& w) {
                                     {
                                       // The lock covers only the read of peer_ and ends before
                                       // the app handles the request; an empty peer_ leaves the
                                       // connection's real address in place.
                                       std::lock_guard lk(peerMu_);
                                       if (!peer_.empty()) r.SetRemoteAddr(peer_);
                                     }
                                     app_.AdminHandler()(r, w);
                                   },
                                   {});
    ASSERT_TRUE(s.ok());
    admin_ = std::move(*s);
    // Built from the bound address because port 0 lets the system choose the port, which is known
    // only after Listen.
    origin_ = "http://" + admin_->Addr();
  }

  ClientResponse Do(std::string_view method, std::string_view target, Headers h,
                    std::string body = {}) {
    auto r = httpx::testing::Fetch(admin_->Addr(), method, target, std::move(h), std::move(body));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : ClientResponse{};
  }

  // Gets a code the way a holder of the key does, with the key in a header and no Origin; an
  // unreadable reply yields an empty string.
  std::string NewCode() {
    Headers h;
    h.Set("X-Veltrano-Admin", store_->Get().AdminKey);
    auto r = Do("POST", "/api/admin/key/code", h);
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = wire::Parse(r.body);
    return j.ok() ? j->value("code", "") : "";
  }

  static std::string Body(const std::string& code) {
    return wire::Encode(wire::Json{{"code", code}});
  }

  // Declared before app_, which keeps a raw pointer to it, so the store is destroyed after the
  // app.
  std::unique_ptr<config::Store> store_;
  App app_;
  std::unique_ptr<httpx::Server> admin_;
  std::string origin_;
  std::atomic<std::int64_t> clock_{1'700'000'000'000'000'000};
  std::mutex peerMu_;
  std::string peer_;
};

TEST_F(KeyLinkTest, CodeOnlyForTheKey) {
  struct Case {
    const char* name;
    std::string key;
    int status;
  };
  const Case cases[] = {
      {"no key", "", 401},
      {"wrong key", "0123456789abcdef0123456789abcdef0123456789abcdef", 401},
      {"the key", store_->Get().AdminKey, 200},
  };
  for (const auto& c : cases) {
    Headers h;
    // The "no key" row sends no header at all, rather than an empty one.
    if (!c.key.empty()) h.Set("X-Veltrano-Admin", c.key);
    EXPECT_EQ(Do("POST", "/api/admin/key/code", h).status, c.status) << c.name;
  }
}

// A second start's challenge is answered without credentials, with a proof
// that only the key makes; a page may not ask, and a challenge must be one.
TEST_F(KeyLinkTest, ProofOfTheKeyForASecondStart) {
  const std::string key = store_->Get().AdminKey;
  const std::string challenge(64, 'a');
  auto r = Do("POST", "/api/admin/key/proof", {}, wire::Encode(wire::Json{{"challenge", challenge}}));
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = wire::Parse(r.body);
  ASSERT_TRUE(j.ok());
  const std::string proof = j->value("proof", "");
  EXPECT_EQ(proof, auth::RunningCopyProof(key, challenge));
  EXPECT_NE(proof, auth::RunningCopyProof(key + "0", challenge));
  EXPECT_NE(proof, auth::RunningCopyProof(key, std::string(64, 'b')));
  EXPECT_EQ(r.body.find(key), std::string::npos);

  struct Case {
    const char* name;
    std::string body;
    bool page;
    int status;
  };
  const Case cases[] = {
      {"from a page", wire::Encode(wire::Json{{"challenge", challenge}}), true, 403},
      {"too short", wire::Encode(wire::Json{{"challenge", "abcd"}}), false, 400},
      {"too long", wire::Encode(wire::Json{{"challenge", std::string(200, 'a')}}), false, 400},
      {"not hex", wire::Encode(wire::Json{{"challenge", std::string(64, 'z')}}), false, 400},
      {"missing", "{}", false, 400},
      {"not JSON", "challenge", false, 400},
  };
  for (const auto& c : cases) {
    Headers h;
    if (c.page) h.Set("Origin", origin_);
    EXPECT_EQ(Do("POST", "/api/admin/key/proof", h, c.body).status, c.status) << c.name;
  }
}

TEST_F(KeyLinkTest, TradeOnceWithinAMinuteFromTheSameOrigin) {
  const std::string key = store_->Get().AdminKey;
  const std::string spent =
      "this settings link was already used or has expired \u2014 open Veltrano again from its "
      "tray icon";
  const std::string used = NewCode();
  const std::string late = NewCode();
  const std::string kept = NewCode();
  struct Case {
    const char* name;
    std::string peer, host, origin, method, body;
    std::chrono::seconds later;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no origin", "", "", "", "POST", Body(kept), 0s, 403, "cross-site request blocked"},
      {"another origin", "", "", "http://evil.example", "POST", Body(kept), 0s, 403,
       "cross-site request blocked"},
      {"the same address by another scheme", "", "", "https://" + admin_->Addr(), "POST",
       Body(kept), 0s, 403, "cross-site request blocked"},
      {"from the network", "192.168.1.30:5000", "", origin_, "POST", Body(kept), 0s, 403, ""},
      {"by another name", "", "testpc:8766", "http://testpc:8766", "POST", Body(kept), 0s, 421, ""},
      {"no body", "", "", origin_, "POST", "", 0s, 400, ""},
      {"not an object", "", "", origin_, "POST", "[1]", 0s, 400,
       "bad request body: expected an object"},
      {"the code", "", "", origin_, "POST", Body(used), 0s, 200, ""},
      {"the same code again", "", "", origin_, "POST", Body(used), 0s, 401, spent},
      {"a code never issued", "", "", origin_, "POST", Body(std::string(32, 'A')), 0s, 401, spent},
      {"refusals above spent nothing", "", "", origin_, "POST", Body(kept), 59s, 200, ""},
      {"a minute on", "", "", origin_, "POST", Body(late), 1s, 401, spent},
  };
  std::vector<std::string> sessions;
  for (const auto& c : cases) {
    clock_ += std::chrono::nanoseconds(c.later).count();
    {
      std::lock_guard lk(peerMu_);
      peer_ = c.peer;
    }
    Headers h;
    if (!c.host.empty()) h.Set("Host", c.host);
    if (!c.origin.empty()) h.Set("Origin", c.origin);
    if (!c.body.empty()) h.Set("Content-Type", "application/json");
    auto r = Do(c.method, "/api/admin/key", h, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (r.status == 200) {
      EXPECT_EQ(r.body.find(key), std::string::npos) << c.name;
      auto j = wire::Parse(r.body);
      ASSERT_TRUE(j.ok()) << r.body;
      EXPECT_EQ(j->value("ok", false), true) << c.name;
      sessions.push_back(j->value("session", ""));
      EXPECT_EQ(r.headers.Get("Cache-Control"), "no-store") << c.name;
    } else if (!c.error.empty()) {
      auto j = wire::Parse(r.body);
      ASSERT_TRUE(j.ok()) << c.name << ": " << r.body;
      EXPECT_EQ(j->value("error", ""), c.error) << c.name;
      EXPECT_EQ(r.body.find(key), std::string::npos) << c.name;
    }
  }
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0], sessions[1]);

  // A session opens what the key opens; a session of an earlier run (its
  // sessions gone with it), none, or the key in the session's place, opens
  // nothing.
  struct Use {
    const char* name;
    std::string session;
    int status;
  };
  const std::vector<Use> uses = {
      {"a traded session", sessions[0], 200},
      {"the other one", sessions[1], 200},
      {"the key as a session", key, 401},
      {"nothing", "", 401},
  };
  for (const auto& u : uses) {
    Headers h;
    if (!u.session.empty()) h.Set("X-Veltrano-Session", u.session);
    EXPECT_EQ(Do("GET", "/api/admin/settings", h).status, u.status) << u.name;
  }
  app_.Sessions->Clear();
  Headers h;
  h.Set("X-Veltrano-Session", sessions[0]);
  EXPECT_EQ(Do("GET", "/api/admin/settings", h).status, 401) << "after a restart";
}

}  // namespace
}  // namespace veltrano::server
