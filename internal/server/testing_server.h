// Test fixture for what is asked of the listeners themselves (the guards,
// the web files, pairing, the connection check): the phone's HTTPS listener,
// the settings page's and the setup page's, over an in-memory configuration
// and a certificate authority in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/auth.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/httpx/testing_client.h"
#include "internal/server/app.h"
#include "internal/tlsutil/manager.h"

namespace veltrano::server::servertest {

using httpx::Headers;
using httpx::testing::ClientResponse;
using httpx::testing::DialOptions;

// The Content-Security-Policy of every reply.
inline const std::string kCSP =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'self' https: http: wss: ws:; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

// Three real listeners on 127.0.0.1 around one server object, with a clock
// the test moves and a peer address the test may pretend.
class ServerTest : public ::testing::Test {
 protected:
  // Steps depend on one another: the certificate must exist before the TLS context is made from
  // it, and the fields of `app_` are filled before Init and before its handlers start to serve. An
  // ASSERT that fails ends SetUp at once, and the test body is then not run.
  void SetUp() override {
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
    // Fixed answers here and for the PC's name keep the replies the same on whatever machine runs
    // the tests.
    app_.LANAddrs = [] {
      return std::vector<netutil::LANAddr>{{"192.168.1.20", "Wi-Fi", false, 10},
                                           {"10.0.0.7", "Ethernet", false, 20}};
    };
    // Read from `clock_` at each call, so a test that moves the clock is seen by the next request.
    // The pairer below gets the same clock and cannot drift from the server.
    app_.Now = [this] { return Time(std::chrono::nanoseconds(clock_.load())); };
    app_.Pairer = std::make_shared<auth::Pairer>();
    app_.Pairer->Now = app_.Now;
    // Lines may come from the listeners' threads while the test reads them, hence the lock.
    app_.Logf = [this](const std::string& line) {
      std::lock_guard lk(logMu_);
      log_.push_back(line);
    };
    app_.Init();

    // One runtime serves all three listeners; each set of options holds a share of it.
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
    landing_ = Listen(app_.LandingHandler(app_.PhoneHandler()), plain);
  }

  // The listeners go first, by hand: the clock, the mutexes and the log are declared after them
  // and would otherwise be destroyed while a handler could still use them. GoogleTest also calls
  // this after a failed SetUp, where resetting an empty pointer does nothing.
  void TearDown() override {
    phone_.reset();
    admin_.reset();
    landing_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Port 0 lets the system pick a free port, so tests can run side by side; Srv(...).Addr() tells
  // which one it was.
  std::unique_ptr<httpx::Server> Listen(httpx::Handler h, httpx::Options o) {
    auto s = httpx::Server::Listen(
        "127.0.0.1:0",
        [this, h](httpx::Request& r, httpx::Response& w) {
          {
            // The address is replaced before the handler runs, so everything inside the handler
            // sees the pretended peer. The lock ends before the call, so a slow handler holds up
            // neither SetPeer nor other requests.
            std::lock_guard lk(peerMu_);
            if (!peer_.empty()) r.SetRemoteAddr(peer_);
          }
          h(r, w);
        },
        o);
    EXPECT_TRUE(s.ok());
    return std::move(*s);
  }

  // Holds for later requests on all three listeners; an empty string brings the real address back.
  void SetPeer(std::string p) {
    std::lock_guard lk(peerMu_);
    peer_ = std::move(p);
  }
  // Coarser durations convert by themselves: Advance(std::chrono::minutes(2)) adds
  // 120'000'000'000.
  void Advance(std::chrono::nanoseconds d) { clock_ += d.count(); }

  enum Which { kPhone, kAdmin, kLanding };
  httpx::Server& Srv(Which w) { return w == kPhone ? *phone_ : w == kAdmin ? *admin_ : *landing_; }

  // Speaks TLS to the phone's listener only. A request that fails in transport marks the test as
  // failed and gives an empty response, so the test goes on.
  ClientResponse Do(Which which, std::string_view method, std::string_view target,
                    Headers h = {}, std::string body = {}) {
    DialOptions o;
    o.tls = which == kPhone;
    auto r = httpx::testing::Fetch(Srv(which).Addr(), method, target, std::move(h),
                                   std::move(body), o);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : ClientResponse{};
  }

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
  static std::string Err(const ClientResponse& r) {
    auto j = JSON(r);
    // The default is true so that a reply without "ok" fails here too.
    EXPECT_EQ(j.value("ok", true), false) << r.body;
    return j.value("error", "");
  }
  bool Logged(std::string_view needle) {
    std::lock_guard lk(logMu_);
    for (const auto& l : log_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  // Opens a window and pairs a phone; returns the device token.
  std::string PairPhone(std::string name = "Pixel") {
    // The token and PIN come from the admin listener and go back through the phone's, the two
    // halves of a real pairing.
    auto start = JSON(Do(kAdmin, "POST", "/api/admin/pair/start", Admin()));
    wire::Json body = {{"token", start["token"]}, {"pin", start["pin"]}, {"name", name}};
    auto r = Do(kPhone, "POST", "/api/pair", {}, wire::Encode(body));
    EXPECT_EQ(r.status, 200) << r.body;
    return JSON(r).value("token", "");
  }

  std::filesystem::path dir_;
  // `app_` keeps plain pointers to the store and the manager; declared before it, they outlive it.
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<tlsutil::Manager> tls_;
  App app_;
  std::unique_ptr<httpx::Server> phone_, admin_, landing_;
  std::atomic<std::int64_t> clock_{1'700'000'000'000'000'000};
  std::mutex peerMu_;
  std::string peer_;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

}  // namespace veltrano::server::servertest
