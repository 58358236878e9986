/*
 * Tests the firewall probe, the listener check and the Doctor service without touching the
 * machine's real setup. StandIns puts shell scripts on PATH and compares their call log with the
 * expected commands. Listener runs a TLS server and a plain acceptor on loopback, and looks at
 * each handshake from both ends. The last test drives a Doctor with made-up probes and polls
 * Report until the background pass shows up.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "internal/doctor/probe.h"
#include "internal/proc/spawn_posix.h"
#include "internal/testkit/files.h"
#include "internal/tlsutil/manager.h"
#include "internal/tlsutil/testing_server.h"

namespace veltrano::doctor {
namespace {

using tlsutil::testing::LoopbackTLSServer;
using testkit::TempDir;
namespace asio = boost::asio;
using asio::ip::tcp;

// Stand-ins for ufw and firewall-cmd on PATH that record how they were called
// and print what a real one would.
class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    // The temporary directory comes first so that the scripts win; the system directories stay for
    // the cat they use.
    setenv("PATH", (dir_.Path() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  // Writes a script that first appends its name and arguments to the log, then runs body. Called
  // as "ufw status", it logs just that line, so the log shows both the commands and their order.
  void Program(const std::string& name, const std::string& body) {
    const std::string path = dir_.Path(name);
    std::ofstream f(path);
    f << "#!/bin/sh\necho \"" << name << " $*\" >> " << Log() << "\n" << body;
    f.close();
    // A file made by ofstream is not executable, and the script could not be run without this.
    chmod(path.c_str(), 0755);
  }
  std::string Log() const { return dir_.Path("calls.log"); }

  // A missing program or a failed run leaves ran false; a program that did not exit normally gets
  // code -1.
  static CommandOutput Run(const std::vector<std::string>& argv) {
    CommandOutput out;
    if (proc::FindProgram(argv.front()).empty()) return out;
    auto r = proc::RunBrief(argv, std::chrono::seconds(10), true);
    if (!r.ok()) return out;
    out.ran = true;
    out.code = r->exit.exited ? r->exit.code : -1;
    out.text = r->output;
    return out;
  }

  TempDir dir_;
  std::string oldPath_;
};

// The rules allow 22 and 8764 but not 8765, so the finding must name 8765 alone, while the
// suggested command opens both ports for the given subnet.
TEST_F(StandIns, UfwBlockingThePhonePort) {
  Program("ufw",
          "cat <<'EOF'\nStatus: active\n\nTo                         Action      From\n"
          "--                         ------      ----\n"
          "22/tcp                     ALLOW       Anywhere\n"
          "8764/tcp                   ALLOW       Anywhere\nEOF\n");
  // A nonzero exit must keep the probe from asking for ports and services, which the two-line log
  // confirms.
  Program("firewall-cmd", "echo 'not running'\nexit 252\n");
  const LinuxFirewall fw = ProbeLinuxFirewall(Run);
  EXPECT_EQ(testkit::ReadFile(Log()), "ufw status\nfirewall-cmd --state\n");
  auto fs = LinuxFirewallFindings(fw, {8764, 8765}, {"192.168.77.0/24"});
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[1].level, "ok") << "firewalld is off";
  EXPECT_EQ(fs[0].level, "bad");
  EXPECT_EQ(fs[0].title, "ufw blocks port 8765");
  EXPECT_EQ(fs[0].command,
            "sudo ufw allow from 192.168.77.0/24 to any port 8764,8765 proto tcp comment "
            "'Veltrano'");
}

TEST_F(StandIns, FirewalldRunningWithThePortsOpen) {
  // ufw ran but exited with 1, so its state is unknown: a warning, not a failure.
  Program("ufw", "echo 'ERROR: You need to be root to run this script'\nexit 1\n");
  // Answers by first argument, since a running firewalld is asked three questions.
  Program("firewall-cmd",
          "case \"$1\" in\n"
          "--state) echo running ;;\n"
          "--list-ports) echo '8764/tcp 8765/tcp' ;;\n"
          "--list-services) echo 'ssh dhcpv6-client' ;;\n"
          "*) exit 2 ;;\nesac\n");
  const LinuxFirewall fw = ProbeLinuxFirewall(Run);
  EXPECT_EQ(testkit::ReadFile(Log()),
            "ufw status\nfirewall-cmd --state\nfirewall-cmd --list-ports\n"
            "firewall-cmd --list-services\n");
  auto fs = LinuxFirewallFindings(fw, {8764, 8765}, {});
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].id, "firewall:ufw");
  EXPECT_EQ(fs[0].level, "warn") << "ufw's rules need root to read";
  EXPECT_EQ(fs[1].id, "firewall:firewalld");
  EXPECT_EQ(fs[1].level, "ok");
}

// With both firewalls off, each program is called once and no finding may be worse than ok.
TEST_F(StandIns, FirewalldNotRunningIsAskedOnce) {
  Program("firewall-cmd", "echo 'not running'\nexit 252\n");
  Program("ufw", "echo 'Status: inactive'\n");
  const LinuxFirewall fw = ProbeLinuxFirewall(Run);
  EXPECT_EQ(testkit::ReadFile(Log()), "ufw status\nfirewall-cmd --state\n");
  for (const auto& f : LinuxFirewallFindings(fw, {8764, 8765}, {})) EXPECT_EQ(f.level, "ok");
}

// Members are built in order of declaration: dir_ must precede m_, which keeps its files there,
// and io_ must precede plain_.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_.Load().ok());
    ASSERT_TRUE(m_.SetHosts({"127.0.0.1"}, {"localhost"}).ok());
    auto ctx = tlsutil::MakeServerContext(m_);
    ASSERT_TRUE(ctx.ok());
    tls_ = std::make_unique<LoopbackTLSServer>(std::move(*ctx));
    plain_.open(tcp::v4());
    // Port 0 lets the system pick a free port, which PlainPort reads back.
    plain_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // Nothing accepts on this socket; the system completes connections from the backlog, which is
    // enough for httpUp.
    plain_.listen();
  }
  int PlainPort() { return plain_.local_endpoint().port(); }

  TempDir dir_;
  tlsutil::Manager m_{dir_.Path("tls")};
  std::unique_ptr<LoopbackTLSServer> tls_;
  asio::io_context io_;
  tcp::acceptor plain_{io_};
};

// The good case: the name matches and the authority is the server's own. An empty NextResult means
// the server saw no handshake error.
TEST_F(Listener, VerifiedHandshakeWithItsOwnAuthority) {
  ListenerCheck c =
      CheckListener("127.0.0.1", tls_->Port(), PlainPort(), m_.CAPEM(), std::chrono::seconds(5));
  EXPECT_TRUE(c.httpsUp);
  EXPECT_TRUE(c.httpUp);
  EXPECT_TRUE(c.certOK) << c.certError;
  EXPECT_EQ(tls_->NextResult(), "");
}

TEST_F(Listener, ACertificateForAnotherAddressIsReportedWithoutAnAlert) {
  // The server is already running, so the new host list must reach its next handshake for the
  // mismatch to appear.
  ASSERT_TRUE(m_.SetHosts({"127.0.0.2"}, {"localhost"}).ok());
  ListenerCheck c =
      CheckListener("127.0.0.1", tls_->Port(), PlainPort(), m_.CAPEM(), std::chrono::seconds(5));
  EXPECT_TRUE(c.httpsUp);
  EXPECT_FALSE(c.certOK);
  EXPECT_NE(c.certError, "");
  // The server saw a good handshake: the check must not pass for a phone
  // that refused the certificate.
  EXPECT_EQ(tls_->NextResult(), "");
}

TEST_F(Listener, AnotherAuthorityIsNotTrusted) {
  TempDir other;
  // A second manager in its own directory has a different authority, so the address matches but
  // the chain does not.
  tlsutil::Manager m2(other.Path("tls"));
  ASSERT_TRUE(m2.Load().ok());
  ListenerCheck c =
      CheckListener("127.0.0.1", tls_->Port(), PlainPort(), m2.CAPEM(), std::chrono::seconds(5));
  EXPECT_TRUE(c.httpsUp);
  EXPECT_FALSE(c.certOK);
  EXPECT_EQ(tls_->NextResult(), "");
}

TEST_F(Listener, AClosedPortIsDown) {
  // Read before closing, because a closed acceptor has no local endpoint.
  const int port = PlainPort();
  plain_.close();
  ListenerCheck c = CheckListener("127.0.0.1", port, port, m_.CAPEM(), std::chrono::seconds(5));
  EXPECT_FALSE(c.httpsUp);
  EXPECT_FALSE(c.httpUp);
}

TEST(DoctorService, ReportsAtOnceAndChecksInTheBackground) {
  Probes p;
  p.Interfaces = [] {
    return Result<std::vector<netutil::NetInterface>>(std::vector<netutil::NetInterface>{
        {"eth0", true, false, {"192.168.77.10/24"}}, {"tun0", true, false, {"10.8.0.2/24"}}});
  };
  p.Served = [] { return std::vector<std::string>{"127.0.0.1"}; };
  p.Home = [] { return std::vector<netutil::LANAddr>{{"192.168.77.10", "eth0", false, 10}}; };
  // The default route goes through tun0 while the home address is on eth0, which is what brings up
  // the vpn warning.
  p.DefaultRoutes = [] { return std::vector<std::string>{"tun0"}; };
  p.Run = [](const std::vector<std::string>&) { return CommandOutput{}; };
  p.Every = std::chrono::milliseconds(50);
  Doctor d(p);
  wire::Json first = d.Report();
  EXPECT_TRUE(first["trouble"].get<bool>());
  EXPECT_EQ(first["qr"], "192.168.77.10");
  bool vpn = false;
  for (const auto& f : first["findings"]) vpn = vpn || (f["id"] == "vpn" && f["level"] == "warn");
  EXPECT_TRUE(vpn);
  // The slow pass runs on the doctor's own thread after the first report.
  wire::Json later;
  // Waits at most about 30 seconds, 600 rounds of 50 ms. Each Report also renews wanted_, so the
  // thread does not go idle meanwhile.
  for (int i = 0; i < 600; ++i) {
    later = d.Report();
    if (!later["checked"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(later["checked"].is_null());
  bool firewall = false;
  // Looked for only once checked is set, because the cached firewall state is unset before the
  // first pass.
  for (const auto& f : later["findings"]) firewall = firewall || f["id"] == "firewall";
  EXPECT_TRUE(firewall);
  d.Stop();
}

}  // namespace
}  // namespace veltrano::doctor
