/*
 * Runs real TLS handshakes over loopback against a server context made from a certificate manager,
 * and checks who can verify the server, which certificate it presents and which versions and
 * suites it accepts. The fixture loads the authority but sets no hosts, so SetHosts has to come
 * before a handshake can succeed. The context is made once per test, so later certificates reach
 * clients through the manager and not through a new context. Connect reports the client's side;
 * the version and suite tests also read the server's side from NextResult, to see who refused and
 * why.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "internal/testkit/files.h"
#include "internal/tlsutil/manager.h"
#include "internal/tlsutil/testing_server.h"

namespace veltrano::tlsutil {
namespace {

using testing::ClientOptions;
using testing::Connect;
using ::testing::HasSubstr;
using testing::LoopbackTLSServer;

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_.Load().ok());
    auto ctx = MakeServerContext(m_);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message();
    server_ = std::make_unique<LoopbackTLSServer>(std::move(*ctx));
  }

  testkit::TempDir tmp_;
  Manager m_{tmp_.Path("tls")};
  // Created in SetUp because its context needs a loaded manager. Declared last and so destroyed
  // first, while the manager and its folder still exist.
  std::unique_ptr<LoopbackTLSServer> server_;
};

TEST_F(HandshakeTest, FailsBeforeFirstSetHosts) {
  // Both calls use the same default options, with no authority or host given, so only SetHosts can
  // account for the change from refusal to success.
  auto r = Connect(server_->Port(), ClientOptions{});
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1"}, {"localhost"}));
  EXPECT_TRUE(Connect(server_->Port(), ClientOptions{}).ok);
}

TEST_F(HandshakeTest, VerifiesAgainstAuthorityForServedNames) {
  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1", "192.168.1.20"}, {"localhost", "pc.local"}));
  struct Case {
    std::string host;
    bool trustCA;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},    {"localhost", true, true},     {"pc.local", true, true},
      {"192.168.1.20", true, true}, {"192.168.1.21", true, false}, {"example.com", true, false},
      {"localhost", false, false},
  };
  for (const auto& c : cases) {
    ClientOptions o;
    o.verifyHost = c.host;
    if (c.trustCA)
      o.caPEM = m_.CAPEM();
    else
      o.useSystemTrust = true;  // an empty store: our authority is not known
    auto r = Connect(server_->Port(), o);
    EXPECT_EQ(r.ok, c.ok) << c.host << ": " << r.error;
    if (c.ok) {
      // The greeting shows that data gets through after the handshake as well.
      EXPECT_EQ(r.greeting, "ok\n");
      EXPECT_EQ(r.peerChainLength, 2);  // the server certificate and the authority
    }
  }
}

TEST_F(HandshakeTest, ReissuedCertificateServedFromNextHandshake) {
  ClientOptions o;
  o.caPEM = m_.CAPEM();
  o.verifyHost = "127.0.0.1";
  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1"}, {"localhost"}));
  auto first = Connect(server_->Port(), o);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(X509_cmp(first.peer.get(), (*m_.GetCertificate())->Leaf.get()), 0);

  // Not yet among the certificate's addresses, so the same server must fail verification until
  // SetHosts adds it.
  o.verifyHost = "10.0.0.5";
  EXPECT_FALSE(Connect(server_->Port(), o).ok);
  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1", "10.0.0.5"}, {"localhost"}));
  auto second = Connect(server_->Port(), o);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(X509_cmp(second.peer.get(), (*m_.GetCertificate())->Leaf.get()), 0);
  // Matching the manager's leaf shows the served certificate is current; differing from the first
  // shows it really was reissued.
  EXPECT_NE(X509_cmp(first.peer.get(), second.peer.get()), 0);
}

TEST_F(HandshakeTest, RefusesProtocolsOlderThanTLS12) {
  EXPECT_EQ(SSL_CTX_get_min_proto_version(server_->Context()), TLS1_2_VERSION);
  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1"}, {"localhost"}));
  struct Case {
    int version;
    bool ok;
  };
  for (const Case& c : {Case{TLS1_VERSION, false}, Case{TLS1_1_VERSION, false},
                        Case{TLS1_2_VERSION, true}, Case{TLS1_3_VERSION, true}}) {
    ClientOptions o;
    o.caPEM = m_.CAPEM();
    o.verifyHost = "localhost";
    // Equal bounds pin the client to one version, so it cannot settle on another and hide a
    // refusal.
    o.minVersion = c.version;
    o.maxVersion = c.version;
    // OpenSSL's default security level can stop a client from offering the old versions at all;
    // lowered, the attempt reaches the server.
    o.lowSecurity = c.version < TLS1_2_VERSION;
    auto r = Connect(server_->Port(), o);
    EXPECT_EQ(r.ok, c.ok) << std::hex << c.version << ": " << r.error;
    // Read in every round, refused or not, so that a result stays paired with its own connection.
    std::string served = server_->NextResult();
    if (c.ok) {
      EXPECT_EQ(served, "");
    } else {
      EXPECT_THAT(served, HasSubstr("unsupported protocol"));
    }
  }
}

// Only forward-secret AEAD suites are agreed on: a client that offers
// nothing but CBC (or CCM) suites is refused, one that offers a GCM or
// ChaCha20 suite gets it.
TEST_F(HandshakeTest, OffersOnlyECDHEWithAEADSuites) {
  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1"}, {"localhost"}));
  struct Case {
    int version;
    std::string suite;
    bool ok;
  };
  // CCM is an AEAD mode too, and is refused because the server's lists do not name it. The TLS 1.2
  // rows keep to ECDSA suites, as an ECDHE-RSA suite would need a certificate with an RSA key.
  const Case cases[] = {
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA", false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256", false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-CCM", false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {TLS1_3_VERSION, "TLS_AES_128_CCM_SHA256", false},
      {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", true},
      {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", true},
      {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", true},
  };
  for (const auto& c : cases) {
    ClientOptions o;
    o.caPEM = m_.CAPEM();
    o.verifyHost = "localhost";
    o.minVersion = o.maxVersion = c.version;
    // OpenSSL configures TLS 1.3 suites apart from the older cipher list, so the name has to go
    // into the option for its version.
    if (c.version == TLS1_2_VERSION) {
      o.ciphers12 = c.suite;
    } else {
      o.suites13 = c.suite;
    }
    auto r = Connect(server_->Port(), o);
    EXPECT_EQ(r.ok, c.ok) << c.suite << ": " << r.error;
    if (c.ok) {
      EXPECT_EQ(r.cipher, c.suite);
    }
    std::string served = server_->NextResult();
    if (c.ok) {
      EXPECT_EQ(served, "") << c.suite;
    } else {
      // The server's own reason matters: a certificate the client rejects would also make the
      // connection fail, but not with this text.
      EXPECT_THAT(served, HasSubstr("no shared cipher")) << c.suite;
    }
  }
}

}  // namespace
}  // namespace veltrano::tlsutil
