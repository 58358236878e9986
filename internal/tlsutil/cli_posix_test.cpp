// The authority and its certificates as the openssl command-line tool sees
// them: an independent verifier, not our own parser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "internal/base/fileio.h"
#include "internal/testkit/files.h"
#include "internal/tlsutil/manager.h"
#include "internal/tlsutil/pem.h"
#include "internal/tlsutil/testing_server.h"
#include "internal/tlsutil/testing_shell.h"

namespace veltrano::tlsutil {
namespace {

using ::testing::HasSubstr;

using testing::Shell;

// A fixture whose manager keeps its authority in the tls subfolder of a folder of its own. The
// tests hand those stored files to the tool by path.
class OpenSSLToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the tool reports
    // a skip and not a failure.
    if (Shell("openssl version").status != 0) GTEST_SKIP() << "no openssl tool";
    ASSERT_TRUE(m_.Load().ok());
    ca_ = tmp_.Path("tls/ca.crt");
  }

  // Writes a server certificate for ips and names, signed with the stored
  // authority key, and answers its file name.
  std::string Mint(const std::string& file, const std::vector<std::string>& ips,
                   const std::vector<std::string>& names) {
    // Signs with IssueServer directly, past the manager, so that the tests also get properly
    // signed certificates for names the authority's constraints forbid.
    auto caCert = ParseCertDER(m_.CADER());
    auto keyText = fileio::ReadFile(tmp_.Path("tls/ca.key"));
    // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning a
    // string cannot do.
    EXPECT_TRUE(caCert.ok() && keyText.ok());
    auto caKey = ParseECKey(DecodePEM(*keyText)->bytes);
    // The new key is never written out; verifying a certificate takes only the certificate and the
    // authority.
    auto key = GenerateKey();
    EXPECT_TRUE(caKey.ok() && key.ok());
    auto cert = IssueServer(caCert->get(), caKey->get(), key->get(), ips, names, Now());
    EXPECT_TRUE(cert.ok());
    std::string path = tmp_.Path(file);
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // tool opens it.
    std::ofstream(path, std::ios::binary) << EncodePEM("CERTIFICATE", *CertDER(cert->get()));
    return path;
  }

  // Must stay above m_, whose initializer asks it for a path; the folder then also outlives the
  // manager.
  testkit::TempDir tmp_;
  Manager m_{tmp_.Path("tls")};
  std::string ca_;
};

TEST_F(OpenSSLToolTest, StoredFilesParse) {
  EXPECT_EQ(Shell("openssl ec -noout -check -in " + tmp_.Path("tls/ca.key")).status, 0);
  auto text = Shell("openssl x509 -noout -text -in " + ca_);
  ASSERT_EQ(text.status, 0) << text.output;
  // The tool prints "critical" after the colon for a critical extension, so the line break in the
  // pattern is what proves the point.
  EXPECT_THAT(text.output, HasSubstr("X509v3 Name Constraints: \n"));  // not critical
  EXPECT_THAT(text.output, HasSubstr("CA:TRUE, pathlen:0"));
}

TEST_F(OpenSSLToolTest, VerifyHonoursNameConstraints) {
  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1", "192.168.1.20"}, {"localhost", "pc.local"}));
  std::string served = tmp_.Path("served.pem");
  // Chain[0] is the certificate the manager itself serves, so the good case does not rest on Mint.
  std::ofstream(served, std::ios::binary)
      << EncodePEM("CERTIFICATE", (*m_.GetCertificate())->Chain[0]);

  struct Case {
    std::string name;
    std::vector<std::string> ips, names;
    bool ok;
  };
  // Failing rows need just one forbidden entry: "mixed" falls over example.com although localhost
  // is permitted, and "cgnat" over its address, since pc.local passes in the served certificate.
  const std::vector<Case> cases = {
      {"home", {"10.1.2.3", "fd00::1"}, {"pc.lan", "pc.home.arpa"}, true},
      {"public-name", {}, {"example.com"}, false},
      {"public-ip", {"8.8.8.8"}, {}, false},
      {"public-v6", {"2001:db8::1"}, {}, false},
      {"mixed", {"127.0.0.1"}, {"localhost", "example.com"}, false},
      {"cgnat", {"100.64.0.7"}, {"pc.local"}, false},
  };
  auto good = Shell("openssl verify -x509_strict -purpose sslserver -CAfile " + ca_ + " " + served);
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_THAT(good.output, HasSubstr(": OK"));
  for (const auto& c : cases) {
    std::string file = Mint(c.name + ".pem", c.ips, c.names);
    auto r = Shell("openssl verify -x509_strict -purpose sslserver -CAfile " + ca_ + " " + file);
    EXPECT_EQ(r.status == 0, c.ok) << c.name << ": " << r.output;
    if (!c.ok) {
      // Checks the reason too, so that a certificate refused for some other defect does not pass
      // as a constraint at work.
      EXPECT_THAT(r.output, HasSubstr("permitted subtree violation")) << c.name;
    }
  }
}

TEST_F(OpenSSLToolTest, SClientVerifiesLoopbackListener) {
  auto ctx = MakeServerContext(m_);
  ASSERT_TRUE(ctx.ok());
  testing::LoopbackTLSServer server(std::move(*ctx));
  // By default s_client carries on after a failed verification; -verify_return_error makes it end
  // the handshake, which the exit status then shows.
  const std::string connect = "openssl s_client -verify_return_error -CAfile " + ca_ +
                              " -connect 127.0.0.1:" + std::to_string(server.Port()) + " ";

  // The same arguments succeed as the first case below, so the missing certificate alone explains
  // this failure.
  auto early = Shell(connect + "-verify_ip 127.0.0.1");
  EXPECT_NE(early.status, 0) << early.output;  // no certificate yet

  ASSERT_TRUE(*m_.SetHosts({"127.0.0.1"}, {"localhost"}));
  struct Case {
    std::string args;
    bool ok;
  };
  // SECLEVEL=0 lets the client itself offer TLS 1.1, which newer OpenSSL versions hold back at
  // their default level; the refusal is then the server's.
  const Case cases[] = {
      {"-verify_ip 127.0.0.1", true},
      {"-verify_hostname localhost", true},
      {"-verify_hostname example.com", false},
      {"-verify_ip 192.168.1.20", false},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
      {"-tls1_2 -verify_hostname localhost", true},
  };
  for (const auto& c : cases) {
    auto r = Shell(connect + c.args);
    EXPECT_EQ(r.status == 0, c.ok) << c.args << "\n" << r.output;
    if (c.ok) {
      EXPECT_THAT(r.output, HasSubstr("Verify return code: 0 (ok)")) << c.args;
    }
  }
}

}  // namespace
}  // namespace veltrano::tlsutil
