// The phone listener's TLS as independent clients see it: the openssl tool
// and curl offering what browsers offer, HTTP/2 included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/server/app.h"
#include "internal/tlsutil/manager.h"
#include "internal/tlsutil/testing_shell.h"

namespace veltrano::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using tlsutil::testing::Shell;
using tlsutil::testing::ShellRun;

// Runs the app's phone handler behind a real TLS listener on loopback and judges it by what the
// openssl and curl programs report. SetUp builds a chain in which each part needs the one before:
// the manager loads its authority and gets its hosts, the app is initialised, the server context
// is made from the manager, and the server listens with that context. The test itself then needs
// just ca_, the authority to trust, and addr_, where to connect.
class PhoneTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("openssl version").status != 0 || Shell("curl --version").status != 0)
      GTEST_SKIP() << "needs the openssl and curl tools";
    dir_ = std::filesystem::temp_directory_path() / ("veltrano-tls-test-" + config::NewID());
    tls_ = std::make_unique<tlsutil::Manager>((dir_ / "tls").string());
    ASSERT_TRUE(tls_->Load().ok());
    ASSERT_TRUE(tls_->SetHosts({"127.0.0.1"}, {"localhost"}).ok());
    app_.Store = &store_;
    app_.TLS = tls_.get();
    app_.Version = "1.0.2";
    app_.Web = EmbeddedWeb();
    app_.DataDir = dir_.string();
    app_.Init();
    auto ctx = tlsutil::MakeServerContext(*tls_);
    ASSERT_TRUE(ctx.ok());
    ctx_ = std::move(*ctx);
    httpx::Options o;
    o.tls = ctx_.get();
    // Port 0 lets the system pick a free port, so the address to connect to is known only
    // afterwards, from Addr.
    auto s = httpx::Server::Listen("127.0.0.1:0", app_.PhoneHandler(), o);
    ASSERT_TRUE(s.ok());
    phone_ = std::move(*s);
    ca_ = (dir_ / "tls" / "ca.crt").string();
    addr_ = phone_->Addr();
  }

  void TearDown() override {
    // The listener goes before the directory that holds its authority's files. TearDown also runs
    // after a skipped SetUp, when phone_ is still null and dir_ empty, and both steps then do
    // nothing.
    phone_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Members are destroyed in reverse order, so ctx_, which the server was given as a bare pointer,
  // must stay declared before phone_.
  std::filesystem::path dir_;
  config::Store store_{"", config::Default()};
  std::unique_ptr<tlsutil::Manager> tls_;
  App app_;
  tlsutil::SSLCtxPtr ctx_;
  std::unique_ptr<httpx::Server> phone_;
  std::string ca_, addr_;
};

TEST_F(PhoneTLSTest, SpeaksHTTP11OverTLS12AndLaterOnly) {
  // With -verify_return_error a certificate that does not verify ends the handshake, so exit
  // status 0 stands for an accepted protocol version and a verified chain together.
  const std::string connect =
      "openssl s_client -verify_return_error -CAfile " + ca_ + " -connect " + addr_ + " ";
  struct Case {
    std::string args;
    bool ok;
  };
  // SECLEVEL=0 lowers the tool's own limits so that it is willing to offer TLS 1.0 and 1.1.
  const Case cases[] = {
      {"-tls1_3", true},
      {"-tls1_2", true},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
      {"-tls1 -cipher DEFAULT@SECLEVEL=0", false},
  };
  for (const auto& c : cases) {
    const ShellRun r = Shell(connect + "-alpn h2,http/1.1 " + c.args);
    EXPECT_EQ(r.status == 0, c.ok) << c.args << "\n" << r.output;
    if (c.ok) {
      // Offered h2 and http/1.1, the server picks neither: it takes no part
      // in ALPN, so clients stay on HTTP/1.1.
      EXPECT_THAT(r.output, HasSubstr("No ALPN negotiated")) << c.args;
      EXPECT_THAT(r.output, Not(HasSubstr("ALPN protocol: h2"))) << c.args;
    }
  }

  // curl asking for HTTP/2 over TLS gets an HTTP/1.1 answer.
  const ShellRun curl =
      Shell("curl -sS --http2 --cacert " + ca_ +
            " -o /dev/null -w '%{http_version} %{http_code}' https://" + addr_ + "/api/ping");
  EXPECT_EQ(curl.status, 0) << curl.output;
  // The first number is the HTTP version curl ended up using; it would be 2 had the server agreed
  // to the request.
  EXPECT_EQ(curl.output, "1.1 200");
}

}  // namespace
}  // namespace veltrano::server
