// The application object with real listeners on loopback addresses. The
// home-network addresses come from a seam: 127.0.0.2 and 127.0.0.3 stand in
// for Wi-Fi addresses, which Linux lets any program listen on.
#include "internal/app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "internal/app/tray/tray_icons.h"
#include "internal/app/tray/traykit.h"
#include "internal/base/jsonwire.h"
#include "internal/httpx/testing_client.h"
#include "internal/testkit/files.h"
#include "internal/testkit/ports.h"

namespace veltrano::app {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using httpx::testing::DialOptions;
using httpx::testing::Fetch;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using veltrano::testkit::FreePort;

// Generous: under wine, with other test programs running beside it, a first TLS
// handshake can take seconds. A passing wait returns as soon as it is ready.
bool Eventually(const std::function<bool()>& ready) {
  // At least 30 seconds of patience: 3000 tries with 10 ms between them, plus whatever the
  // condition itself costs. The call after the loop catches a condition that came true during the
  // last sleep.
  for (int i = 0; i < 3000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// The text is captured by value, so the handler can outlive the call that made it. Tests expect
// the body with a line end added: Says("admin") is compared with "admin\n".
httpx::Handler Says(std::string what) {
  return [what](httpx::Request&, httpx::Response& w) { httpx::PlainText(w, 200, what); };
}

// Each test gets its own folder, whose config.json names three ports from FreePort. make() builds
// the App on that folder and replaces its links to the system with lambdas that read and write the
// fields at the end of this class. A test then adjusts what it needs and calls Start itself.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("app_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    // The ports have to be in config.json before App::New runs, because the App takes its settings
    // from that folder.
    admin_ = FreePort();
    https_ = FreePort();
    http_ = FreePort();
    writeConfig(admin_, https_, http_);
  }
  void TearDown() override {
    // The App goes before its folder and before the other fields. Its lambdas lock mu_, which is
    // declared after a_ and would therefore be destroyed first if the App were left to the
    // fixture's destructor.
    a_.reset();
    std::error_code ec;
    // The overload with an error code does not throw, so a leftover that cannot be deleted does
    // not fail a test that passed.
    fs::remove_all(dir_, ec);
  }

  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // disk when this returns.
  void writeConfig(int admin, int https, int http) {
    std::ofstream(dir_ / "config.json")
        << "{\"settings\":{\"adminPort\":" << admin << ",\"httpsPort\":" << https
        << ",\"httpPort\":" << http << "}}";
  }

  // With realWeb the listeners keep the real server object's handlers.
  App& make(bool realWeb = false) {
    // The configuration is read here, so a test that wants another config.json writes it before
    // calling make(). The ports are opened later, in Start, which leaves room to occupy one or to
    // change a seam in between.
    auto made = App::New(dir_.string(), false, false);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message());
    a_ = std::move(*made);
    // This can be called from the App's own threads, hence the lock. mu_ is not recursive: a test
    // must not hold it while calling into the App in a way that lists addresses, changes
    // auto-start or opens a page, or it would deadlock.
    a_->ServedAddrs = [this]() -> Result<std::vector<std::string>> {
      std::lock_guard lock(mu_);
      if (listingFails_) return Error("list interfaces: Too many open files");
      return served_;
    };
    a_->HomeAddrs = [this]() -> Result<std::vector<netutil::LANAddr>> {
      std::lock_guard lock(mu_);
      if (listingFails_) return Error("list interfaces: Too many open files");
      std::vector<netutil::LANAddr> out;
      for (const auto& ip : served_) {
        if (ip != "127.0.0.1") out.push_back({ip, "wlan0"});
      }
      return out;
    };
    a_->PCName = [] { return std::string("TestPC"); };
    // Tests talk to loopback only; the periodic pass's test sets its own.
    a_->CheckUpdate = nullptr;
    if (!realWeb) {
      // These are factories that return a handler, not handlers themselves. A distinct word for
      // each kind lets a test tell from the body which listener answered.
      a_->Web.Admin = [] { return Says("admin"); };
      a_->Web.Phone = [] { return Says("phone"); };
      a_->Web.Landing = [](httpx::Handler) { return Says("landing"); };
    }
    // The call is recorded before the failure is decided, so a refused attempt still shows in
    // autoStartCalls_, while autoStart_ keeps its old value.
    a_->SetAutoStart = [this](bool on, const std::string&) {
      std::lock_guard lock(mu_);
      autoStartCalls_.push_back(on);
      if (autoStartFails_) return Status(Error("access denied"));
      autoStart_ = on;
      return OK();
    };
    a_->AutoStartEnabled = [this] {
      std::lock_guard lock(mu_);
      return autoStart_;
    };
    // Records the page instead of starting a browser. What arrives here is a plain file path,
    // which expectSettingsPage can open directly.
    a_->OpenURL = [this](const std::string& url) {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      return OK();
    };
    // Short enough that a changed address list is noticed almost at once. Tests that must rule the
    // poll out set an hour instead, before Start.
    a_->NetCheckEvery = std::chrono::milliseconds(40);
    a_->PageDir = (dir_ / "pages").string();
    // The tests announce changes and wake-ups themselves.
    a_->WatchSystem = false;
    return *a_;
  }

  // A forwarding page of the settings page: in the page folder, readable by
  // the owner only, sending the browser to the settings listener with a
  // one-time code (and the tab), never the key.
  void expectSettingsPage(const std::string& page, std::string_view tab) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test is marked as
    // failed but goes on. The helper does not lock mu_, so callers may hold it while they pass
    // opened_.back().
    EXPECT_EQ(fs::path(page).parent_path(), dir_ / "pages");
    const std::string html = ReadFile(fs::path(page));
    EXPECT_EQ(html.find(a_->Store->Get().AdminKey), std::string::npos) << html;
    const auto href = html.find("href=\"");
    ASSERT_NE(href, std::string::npos) << html;
    // Takes what stands between href=" (six characters) and the next quote.
    std::string target = html.substr(href + 6, html.find('"', href + 6) - href - 6);
    // The ampersand before the tab is escaped inside the HTML attribute. It is turned back here so
    // the address can be compared as the browser would see it.
    for (std::size_t at; (at = target.find("&amp;")) != std::string::npos;)
      target.replace(at, 5, "&");
    // The code stands behind the '#'. Browsers keep that part to themselves and do not send it in
    // the request for the page.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(admin_) + "/#c=";
    ASSERT_TRUE(target.starts_with(prefix)) << target;
    const std::string rest = target.substr(prefix.size());
    // The code ends at the '&', or at the end of the text when there is no tab, since substr with
    // npos takes the rest. For the tab "pair" the remainder checked below is "&tab=pair"; without
    // a tab it must be empty.
    const std::string code = rest.substr(0, rest.find('&'));
    EXPECT_EQ(code.size(), 32u) << target;
    EXPECT_EQ(rest.substr(code.size()), tab.empty() ? "" : "&tab=" + std::string(tab));
#ifndef _WIN32
    // The mask 0777 drops the file-type bits and leaves the permissions: read and write for the
    // owner on the page, and on the folder also the right to enter it. Windows has no such mode
    // bits, so the check is left out there.
    struct stat st {};
    ASSERT_EQ(::stat(page.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "pages").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  }

  // Nothing is announced here. The App learns of the new list when it next asks, through its poll,
  // a notice or a status call.
  void setServed(std::vector<std::string> s) {
    std::lock_guard lock(mu_);
    served_ = std::move(s);
  }

  // Reads the whole file anew on each call. The log keeps growing within one folder, so a test
  // that builds several Apps and looks for a line from one of them has to clear the log in
  // between.
  std::string log() const { return ReadFile(dir_ / "logs" / "veltrano.log"); }

  // A failed request becomes a text that starts with "error: ", so a test can check that a port is
  // closed by looking for "error" in the result.
  std::string body(const std::string& addr, bool tls = false, const std::string& host = "") {
    DialOptions o;
    o.tls = tls;
    if (tls) {
      // The trusted authority is the one the App wrote into its own folder, so a TLS answer also
      // shows that the certificate came from it.
      o.ca_pem = ReadFile(dir_ / "tls" / "ca.crt");
      o.sni = host.empty() ? addr.substr(0, addr.find(':')) : host;
    }
    auto r = Fetch(addr, "GET", "/", {}, {}, o);
    return r.ok() ? r->body : "error: " + r.error().message();
  }

  std::string at(const std::string& ip, int port) { return ip + ":" + std::to_string(port); }

  fs::path dir_;
  int admin_ = 0, https_ = 0, http_ = 0;
  std::unique_ptr<App> a_;
  // Guards the fields below, which the test's thread shares with the App's threads through the
  // lambdas of make().
  std::mutex mu_;
  // Deliberately not in sorted order: the tests expect Bound and ListenerKeys to come back sorted
  // whatever order the system lists the addresses in.
  std::vector<std::string> served_ = {"127.0.0.2", "127.0.0.1"};
  bool listingFails_ = false;
  bool autoStart_ = false, autoStartFails_ = false;
  std::vector<bool> autoStartCalls_;
  std::vector<std::string> opened_;
};

// Five is one settings listener on loopback plus a landing and a phone listener on each of the two
// served addresses. A key has the form kind|ip:port, and the keys come sorted by kind, then
// address.
TEST_F(AppTest, StartOpensFiveListenersWithTheirProtocols) {
  App& a = make();
  ASSERT_TRUE(a.Start().ok());
  EXPECT_THAT(a.ListenerKeys(),
              ElementsAre("admin|" + at("127.0.0.1", admin_), "landing|" + at("127.0.0.1", http_),
                          "landing|" + at("127.0.0.2", http_), "phone|" + at("127.0.0.1", https_),
                          "phone|" + at("127.0.0.2", https_)));
  EXPECT_THAT(a.Bound(), ElementsAre("127.0.0.1", "127.0.0.2"));
  EXPECT_EQ(body(at("127.0.0.1", admin_)), "admin\n");
  EXPECT_EQ(body(at("127.0.0.2", http_)), "landing\n");
  // The phone listener's certificate comes from the PC's own authority and
  // covers the home address and the PC's name.
  EXPECT_EQ(body(at("127.0.0.2", https_), true), "phone\n");
  // Connects to loopback but asks for the name: "TestPC" from the seam is expected in lower case
  // with ".local" added.
  EXPECT_EQ(body(at("127.0.0.1", https_), true, "testpc.local"), "phone\n");
  EXPECT_THAT(body(at("127.0.0.2", admin_)), HasSubstr("error"));  // settings: loopback only

  const std::string text = log();
  // The line end is part of the match. Without it port 4321 would also be found in a line about
  // port 43210.
  EXPECT_THAT(text, HasSubstr("listening: admin on 127.0.0.1:" + std::to_string(admin_) + "\n"));
  EXPECT_THAT(text, HasSubstr("certificate issued for 127.0.0.1, 127.0.0.2\n"));
  EXPECT_THAT(text, HasSubstr("listening: phone on 127.0.0.2:" + std::to_string(https_) + "\n"));
  EXPECT_TRUE(fs::exists(dir_ / "tls" / "ca.crt"));
}

// The name of the PC is used for the certificate in a form DNS can carry. The first case needs a
// converted name, the second has none at all, and in both the home address must still be covered.
TEST_F(AppTest, PCNamesBeyondASCIIOrBeyondDNSNeverCostTheCertificate) {
  struct Case {
    // The logged text is looked for just in the case where sni is empty.
    std::string pc, sni, logged;  // sni empty: the name is left out
  };
  const std::vector<Case> cases = {
      {"B\u00DCRO", "xn--bro-hoa.local", ""},  // lower case first, as browsers do
      {"my pc", "",
       "certificate: host name \"my pc.local\" cannot be written as a DNS name: it holds white "
       "space; the PC's name is left out\n"},
  };
  for (const auto& c : cases) {
    // The previous App has to be gone before its log folder is removed. With a fresh log, the line
    // found below belongs to this case.
    a_.reset();
    fs::remove_all(dir_ / "logs");
    App& a = make();
    // Set before Start, since that is when the certificate is issued with the name in it.
    a.PCName = [&c] { return c.pc; };
    ASSERT_TRUE(a.Start().ok());
    // Checked in both cases: a name that is left out must not take the address's certificate with
    // it.
    EXPECT_EQ(body(at("127.0.0.2", https_), true), "phone\n") << c.pc;
    if (!c.sni.empty()) {
      EXPECT_EQ(body(at("127.0.0.1", https_), true, c.sni), "phone\n") << c.pc;
    } else {
      EXPECT_THAT(log(), HasSubstr(c.logged));
    }
  }
}

TEST_F(AppTest, TakenSettingsPortFailsTheStartBeforeAnyNetworkListener) {
  App& a = make();
  // Occupies the port after App::New and before Start. The loopback address matters, as this is
  // where the settings listener is opened.
  auto blocker = httpx::Server::Listen(at("127.0.0.1", admin_), Says("other"), {});
  ASSERT_TRUE(blocker.ok());
  ::veltrano::Status s = a.Start();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("settings page port " + std::to_string(admin_) +
                                             " is in use (is another Veltrano running?): "));
  // The settings listener comes first, so when it fails there is no phone or landing listener to
  // take down again.
  EXPECT_TRUE(a.ListenerKeys().empty());
  EXPECT_THAT(body(at("127.0.0.2", http_)), HasSubstr("error"));
  a.Stop();  // nothing had started, so nothing is said to have stopped
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("Veltrano stopped")));
}

TEST_F(AppTest, AddressChangeMovesOnlyTheNetworkListeners) {
  App& a = make();
  int changes = 0;
  // The callback can run on one of the App's threads while the test reads the counter, so both
  // sides take this lock.
  std::mutex cm;
  a.SetOnChange([&] {
    std::lock_guard lock(cm);
    ++changes;
  });
  ASSERT_TRUE(a.Start().ok());
  // A kept-alive connection to a loopback listener survives the change.
  DialOptions o{.tls = true, .ca_pem = ReadFile(dir_ / "tls" / "ca.crt"), .sni = "127.0.0.1"};
  auto keep = httpx::testing::Client::Dial(at("127.0.0.1", https_), o);
  ASSERT_TRUE(keep.ok());
  // One request before the change proves that the connection is in use, with its handshake done.
  // The same client is asked again afterwards.
  ASSERT_TRUE((*keep)->Do("GET", "/").ok());

  setServed({"127.0.0.1", "127.0.0.3"});
  ASSERT_TRUE(Eventually([&] { return a.Bound().back() == "127.0.0.3"; }));
  ASSERT_TRUE(Eventually([&] { return a.ListenerKeys().size() == 5; }));
  EXPECT_THAT(a.ListenerKeys(),
              ElementsAre("admin|" + at("127.0.0.1", admin_), "landing|" + at("127.0.0.1", http_),
                          "landing|" + at("127.0.0.3", http_), "phone|" + at("127.0.0.1", https_),
                          "phone|" + at("127.0.0.3", https_)));
  EXPECT_EQ(body(at("127.0.0.3", https_), true), "phone\n");  // reissued for the new address
  EXPECT_THAT(body(at("127.0.0.2", http_)), HasSubstr("error"));
  // Sent over the connection opened before the change. It would fail if the loopback phone
  // listener had been closed and opened again along with the others.
  auto again = (*keep)->Do("GET", "/");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->body, "phone\n");

  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("network addresses changed: 127.0.0.1,127.0.0.2 -> "
                              "127.0.0.1,127.0.0.3\n"));
  EXPECT_THAT(text, HasSubstr("closing listener phone|127.0.0.2:" + std::to_string(https_)));
  EXPECT_THAT(text, HasSubstr("certificate issued for 127.0.0.1, 127.0.0.3\n"));
  // Left without a port, so that a closing of the loopback phone listener is caught whatever port
  // it was on.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("closing listener phone|127.0.0.1")));
  std::lock_guard lock(cm);
  EXPECT_GE(changes, 2);  // at start and after the change
}

// Notices from the system move the listeners at once: with the poll an hour
// away, only the notice can have done it.
TEST_F(AppTest, AddressNoticeMovesTheListenersWithoutThePoll) {
  App& a = make();
  // Has to be set before Start, which begins the polling. One early pass at 40 ms would make the
  // test pass without the notice.
  a.NetCheckEvery = std::chrono::hours(1);
  ASSERT_TRUE(a.Start().ok());
  setServed({"127.0.0.1", "127.0.0.3"});
  // A burst of notices, as a new address brings with its routes and link.
  for (int i = 0; i < 5; ++i) a.AddressesMayHaveChanged();
  ASSERT_TRUE(Eventually([&] { return a.Bound().back() == "127.0.0.3"; }));
  ASSERT_TRUE(Eventually([&] { return a.ListenerKeys().size() == 5; }));
  EXPECT_EQ(body(at("127.0.0.3", https_), true), "phone\n");
  EXPECT_THAT(body(at("127.0.0.2", http_)), HasSubstr("error"));
  // Below, find and rfind give the same position when the text occurs once, and different ones
  // when it occurs again. The request over TLS above has already shown that the certificate for
  // the new address exists.
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("network addresses changed: 127.0.0.1,127.0.0.2 -> "
                              "127.0.0.1,127.0.0.3\n"));
  // One burst, one reissue.
  EXPECT_EQ(text.find("certificate issued for 127.0.0.1, 127.0.0.3"),
            text.rfind("certificate issued for 127.0.0.1, 127.0.0.3"));
}

#ifdef __linux__
// The listening socket bound to addr, or -1.
int ListeningSocket(const std::string& ip, int port) {
  // The names in this folder are the process's open descriptors as numbers. One of them is the
  // handle that reads the folder itself; like other descriptors that are not sockets it fails at
  // getsockname and is passed over.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    // The order filters step by step: not a socket, not IPv4, another port (stored in network byte
    // order, hence ntohs), not listening. The last test is needed because an accepted connection
    // has the same local address and port as its listener.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        sa.sin_family != AF_INET || ntohs(sa.sin_port) != port ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    if (ip == text) return fd;
  }
  return -1;
}

// After a sleep: a listener whose socket failed is reopened, a certificate
// that came due while the PC slept is renewed, and the addresses are the
// same, so nothing else moves.
TEST_F(AppTest, WakeUpReopensAFailedListenerAndRenewsADueCertificate) {
  App& a = make();
  a.NetCheckEvery = std::chrono::hours(1);
  std::atomic<int> slept_days{0};
  // Gives the certificate code a clock that can jump: the real time plus 24 hours for each day in
  // slept_days. The counter is atomic because the App's threads may read it while the test sets
  // it.
  a.TLS->Now = [&] { return ::veltrano::Now() + std::chrono::hours(24) * slept_days.load(); };
  ASSERT_TRUE(a.Start().ok());
  // The listener's socket is found through the process's descriptors, so it can be broken from
  // outside, without the App being told.
  const int fd = ListeningSocket("127.0.0.2", http_);
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);  // what a vanished adapter can do to a socket
  const std::string stopped = "landing listener 127.0.0.2:" + std::to_string(http_) + " stopped";
  // The wake-up must come after the App has noticed the failure. Otherwise it could find the
  // listener still on its list as running and have nothing to reopen.
  ASSERT_TRUE(Eventually([&] { return log().find(stopped) != std::string::npos; }));
  EXPECT_THAT(body(at("127.0.0.2", http_)), HasSubstr("error"));

  // The clock is moved before Resumed, so the check that follows sees the certificate as due.
  slept_days = 380;  // within 30 days of the certificate's end
  a.Resumed();
  ASSERT_TRUE(Eventually([&] { return body(at("127.0.0.2", http_)) == "landing\n"; }));
  // Two different positions mean two lines: the certificate issued at Start and the renewed one.
  ASSERT_TRUE(Eventually([&] {
    const std::string text = log();
    return text.find("certificate issued") != text.rfind("certificate issued");
  }));
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("woke from sleep: checking addresses, listeners and the "
                              "certificate\n"));
  EXPECT_THAT(text, HasSubstr("reopening listener landing|127.0.0.2:" + std::to_string(http_)));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("network addresses changed")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("closing listener phone")));
  // The reopened listener takes the place of the failed one, so the total is five again and not
  // six.
  EXPECT_EQ(a.ListenerKeys().size(), 5u);
}
#endif

// An interface list that cannot be read (every descriptor in use) is no lost
// network: the listeners stay where they are, the certificate is not
// reissued, and the phone address stays what it was, through the poll, a
// notice and a wake-up alike, until the list can be read again.
TEST_F(AppTest, UnreadableInterfaceListKeepsTheLastAddresses) {
  App& a = make();
  ASSERT_TRUE(a.Start().ok());
  // A snapshot to compare with later. The listeners must be the same ones on the same addresses,
  // not merely the same number.
  const std::vector<std::string> keys = a.ListenerKeys();
  ASSERT_EQ(keys.size(), 5u);
  const std::string url = a.LANURL();
  EXPECT_EQ(url, "https://127.0.0.2:" + std::to_string(https_));
  {
    std::lock_guard lock(mu_);
    listingFails_ = true;
  }
  a.AddressesMayHaveChanged();
  a.Resumed();
  // The line shows that the wake-up has been taken up. What follows is about things that do not
  // happen, which cannot be waited for, so a fixed time has to pass instead.
  ASSERT_TRUE(Eventually([&] { return log().find("woke from sleep") != std::string::npos; }));
  // Several polls of 40 ms each.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(a.ListenerKeys(), keys);
  EXPECT_THAT(a.Bound(), ElementsAre("127.0.0.1", "127.0.0.2"));
  // LANURL relies on HomeAddrs, which fails as well at this point, so the answer has to come from
  // the addresses known before.
  EXPECT_EQ(a.LANURL(), url);
  EXPECT_EQ(body(at("127.0.0.2", https_), true), "phone\n");
  std::string text = log();
  EXPECT_THAT(text, HasSubstr("network addresses: list interfaces: Too many open files; keeping "
                              "127.0.0.1, 127.0.0.2\n"));
  // Said once, not at every poll.
  EXPECT_EQ(text.find("network addresses: list"), text.rfind("network addresses: list"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("network addresses changed")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("closing listener")));
  // The single issue is the one from Start; neither the notice nor the wake-up led to another.
  EXPECT_EQ(text.find("certificate issued"), text.rfind("certificate issued"));

  // Readable again, with a real change: followed as ever.
  {
    // Both fields change under one lock. In two steps, a poll could come between them and read the
    // old list as a good one.
    std::lock_guard lock(mu_);
    listingFails_ = false;
    served_ = {"127.0.0.1", "127.0.0.3"};
  }
  ASSERT_TRUE(Eventually([&] { return a.Bound().back() == "127.0.0.3"; }));
  EXPECT_EQ(a.LANURL(), "https://127.0.0.3:" + std::to_string(https_));
}

TEST(ShareDescriptors, KeepsARoomForFilesAndTheSettingsListener) {
  struct Case {
    // The last two are the expected caps: for the settings listener, and for each single network
    // listener.
    std::size_t descriptors, networkListeners, admin, network;
  };
  // The second row in numbers: 1024 less 256 kept back leaves 768, less 128 for the settings
  // listener leaves 640, and shared by 4 that is 160 each. With 20 descriptors 10 are kept back, 2
  // go to the settings listener, and the other 8 make 2 for each of 4.
  const Case cases[] = {
      {0, 4, 0, 0},                   // no limit known: no caps
      {1024, 4, 128, 160},            // the usual soft limit: 256 kept back
      {1048576, 4, 128, 262048},      // raised to a usual hard limit
      {1024, 0, 128, 640},            // before any network listener
      {20, 4, 2, 2},                  // a tiny limit: half kept back
      {2, 40, 1, 1},                  // never a cap of 0, which means none
  };
  for (const auto& c : cases) {
    const ConnCaps caps = ShareDescriptors(c.descriptors, c.networkListeners);
    EXPECT_EQ(caps.admin, c.admin) << c.descriptors << " " << c.networkListeners;
    EXPECT_EQ(caps.network, c.network) << c.descriptors << " " << c.networkListeners;
    // The sum is checked from 512 up, where the full 256 are kept back. With very small limits the
    // floor of 1 wins over the sum: 2 descriptors and 40 listeners give 41 connections allowed in
    // total.
    if (c.descriptors >= 512) {
      EXPECT_LE(caps.admin + caps.network * c.networkListeners, c.descriptors - 256);
    }
  }
}

// The network listeners share what the limit leaves: a crowd of connections
// on the phone listener is held to its part, and the settings and setup
// listeners still answer.
TEST_F(AppTest, ConnectionsPerListenerLeaveARoomForTheOthers) {
  App& a = make();
  // The same numbers as the row {20, 4, 2, 2} above: two served addresses with two kinds make four
  // network listeners.
  a.DescriptorLimit = [] { return std::size_t{20}; };  // 2 connections per network listener
  ASSERT_TRUE(a.Start().ok());
  DialOptions raw;
  raw.timeout = std::chrono::seconds(5);
  // Holds the clients so that their connections stay open. A client that went out of scope would
  // give its place back.
  std::vector<std::unique_ptr<httpx::testing::Client>> crowd;
  // These connect without TLS and send nothing. They take up places all the same, because the cap
  // counts connections and not finished handshakes.
  for (int i = 0; i < 2; ++i) {
    auto c = httpx::testing::Client::Dial(at("127.0.0.2", https_), raw);
    ASSERT_TRUE(c.ok());
    crowd.push_back(std::move(*c));
  }
  // Past its part: closed as soon as it is accepted.
  auto over = httpx::testing::Client::Dial(at("127.0.0.2", https_), raw);
  // Connecting succeeds even past the cap, because the system completes the connection before the
  // program gets to see it. The refusal shows as the peer closing it.
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE((*over)->PeerClosed());
  EXPECT_EQ(body(at("127.0.0.1", admin_)), "admin\n");
  EXPECT_EQ(body(at("127.0.0.2", http_)), "landing\n");
  // The same kind of listener on the other address has its own cap and is not affected by the
  // crowd.
  EXPECT_EQ(body(at("127.0.0.1", https_), true), "phone\n");
}

TEST_F(AppTest, ListenerThatCannotOpenIsLoggedAndOthersStillOpen) {
  App& a = make();
  auto blocker = httpx::Server::Listen(at("127.0.0.2", http_), Says("other"), {});
  ASSERT_TRUE(blocker.ok());
  ASSERT_TRUE(a.Start().ok());
  // One of the five is absent: the landing listener on the occupied address. The phone listener on
  // that same address still opens, as checked below.
  EXPECT_EQ(a.ListenerKeys().size(), 4u);
  EXPECT_THAT(log(), HasSubstr("cannot listen on 127.0.0.2:" + std::to_string(http_) + ": "));
  EXPECT_EQ(body(at("127.0.0.2", https_), true), "phone\n");
}

TEST_F(AppTest, ApplySettings) {
  struct Case {
    std::string name;
    std::function<void(config::Settings&)> change;
    // What the system reports before the call. applySettings goes by this and not just by the
    // difference between old and new: in the third row nothing is changed and the setting is off,
    // yet the existing entry leads to a call with false.
    bool entryPresent;
    bool setFails;
    // The values SetAutoStart must have been called with. A failed attempt counts too; an empty
    // list means no call at all.
    std::vector<bool> calls;
    std::string err;  // empty: success
  };
  // The last row combines two problems: both must be reported, joined by "; ", so the first does
  // not hide the second. The port message is returned as an error although it just tells when the
  // change takes effect.
  const Case cases[] = {
      {"nothing changed", [](config::Settings&) {}, false, false, {}, ""},
      {"auto-start on", [](config::Settings& s) { s.AutoStart = true; }, false, false, {true}, ""},
      {"entry removed by hand", [](config::Settings&) {}, true, false, {false}, ""},
      {"auto-start fails",
       [](config::Settings& s) { s.AutoStart = true; },
       false,
       true,
       {true},
       "open at login: access denied"},
      {"admin port",
       [](config::Settings& s) { s.AdminPort += 1; },
       false,
       false,
       {},
       "the settings-page port changes after Veltrano restarts"},
      {"both problems",
       [](config::Settings& s) {
         s.AutoStart = true;
         s.AdminPort += 1;
       },
       false,
       true,
       {true},
       "open at login: access denied; the settings-page port changes after Veltrano restarts"},
  };
  App& a = make();
  int refreshed = 0;
  a.SetOnChange([&] { ++refreshed; });
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu_);
      autoStart_ = c.entryPresent;
      autoStartFails_ = c.setFails;
      autoStartCalls_.clear();
    }
    // The store is not updated in this test, so every row starts from the same stored settings and
    // does not depend on the rows before it.
    config::Settings old = a.Store->Get().Settings;
    config::Settings now = old;
    c.change(now);
    // The counter is compared right after applySettings returns. The callback must therefore have
    // run by then, exactly once, also when the call reports an error.
    const int before = refreshed;
    ::veltrano::Status s = a.applySettings(old, now);
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.err) << c.name;
    // Taken after applySettings and not before: the call itself reaches SetAutoStart, which locks
    // the same mutex.
    std::lock_guard lock(mu_);
    EXPECT_EQ(autoStartCalls_, c.calls) << c.name;
    EXPECT_EQ(refreshed, before + 1) << c.name;
  }
}

TEST_F(AppTest, PortChangeMovesBothNetworkKindsAndKeepsTheSettingsListener) {
  App& a = make();
  ASSERT_TRUE(a.Start().ok());
  const int newHTTPS = FreePort();
  // A copy made before the update, since applySettings is given both the old settings and the new
  // ones.
  config::Settings old = a.Store->Get().Settings;
  ASSERT_TRUE(a.Store
                  ->Update([&](config::Config& c) {
                    c.Settings.HTTPSPort = newHTTPS;
                    return OK();
                  })
                  .ok());
  ASSERT_TRUE(a.applySettings(old, a.Store->Get().Settings).ok());
  ASSERT_TRUE(Eventually([&] {
    auto keys = a.ListenerKeys();
    // The new phone listener alone is not enough. A total of five shows that the ones on the old
    // port have gone as well.
    return std::count(keys.begin(), keys.end(), "phone|" + at("127.0.0.2", newHTTPS)) == 1 &&
           keys.size() == 5;
  }));
  EXPECT_EQ(body(at("127.0.0.1", newHTTPS), true), "phone\n");
  EXPECT_EQ(body(at("127.0.0.2", http_)), "landing\n");
  EXPECT_EQ(body(at("127.0.0.1", admin_)), "admin\n");
  EXPECT_THAT(body(at("127.0.0.2", https_), true), HasSubstr("error"));
}

// Every account of the PC reaches the settings listener from 127.0.0.1.
// Another one that fills the address's connection cap with idle connections
// and spends its request budget still leaves the owner, known by the key or
// a session traded for a one-time code, every answer.
TEST_F(AppTest, StrangersOnLoopbackLeaveTheOwnerTheSettingsPage) {
  App& a = make(true);
  ASSERT_TRUE(a.Start().ok());
  const std::string addr = at("127.0.0.1", admin_);
  std::vector<std::unique_ptr<httpx::testing::Client>> strangers;
  // One connection for all the requests, which stays open afterwards and fills one place under the
  // cap.
  auto spender = httpx::testing::Client::Dial(addr);
  ASSERT_TRUE(spender.ok());
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    auto r = (*spender)->Do("GET", "/api/ping");
    ASSERT_TRUE(r.ok());
    // Counts the refusals for too many requests. At least one is needed, or the budget would not
    // be spent and the rest of the test would prove nothing.
    if (r->status == 429) ++refused;
  }
  EXPECT_GT(refused, 0) << "requests without credentials have a budget";
  strangers.push_back(std::move(*spender));
  // Read from the defaults, so the loop still fills the cap exactly if that number is changed. The
  // spender is already in the list and is counted.
  const std::size_t cap = httpx::Limits{}.max_conns_per_peer;
  while (strangers.size() < cap) {
    auto c = httpx::testing::Client::Dial(addr);
    ASSERT_TRUE(c.ok());
    strangers.push_back(std::move(*c));
  }

  httpx::Headers origin;
  origin.Set("Origin", "http://" + addr);
  // The code is taken straight from the server object and traded for a session over HTTP, while
  // the strangers hold their connections.
  auto traded = Fetch(addr, "POST", "/api/admin/key", origin,
                      wire::Encode(wire::Json{{"code", a.Web.IssueCode()}}));
  ASSERT_TRUE(traded.ok()) << traded.error().message();
  ASSERT_EQ(traded->status, 200) << traded->body;
  auto j = wire::Parse(traded->body);
  ASSERT_TRUE(j.ok());
  httpx::Headers session, key;
  session.Set("X-Veltrano-Session", j->value("session", ""));
  key.Set("X-Veltrano-Admin", a.Store->Get().AdminKey);
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    // Alternates between the session on even rounds and the key on odd ones, 20 requests each.
    // Fetch is given an address and not a client, so these do not reuse the strangers'
    // connections.
    auto r = Fetch(addr, "GET", "/api/state", i % 2 ? key : session);
    if (r.ok() && r->status == 200) ++answered;
  }
  EXPECT_EQ(answered, 40);
}

// A settings save that moves a network listener onto a port that another
// program holds is refused, names the port, stores nothing and leaves the
// listeners where they were; swapping the two ports among our own
// listeners is no conflict.
TEST_F(AppTest, PortHeldByAnotherProgramIsRefusedBeforeItIsStored) {
  App& a = make(true);
  ASSERT_TRUE(a.Start().ok());
  const int taken = FreePort();
  // Occupies the port on the home address alone. That is enough for a conflict, because the phone
  // and landing listeners open on each served address.
  auto blocker = httpx::Server::Listen(at("127.0.0.2", taken), Says("other"), {});
  ASSERT_TRUE(blocker.ok());
  httpx::Headers h;
  h.Set("X-Veltrano-Admin", a.Store->Get().AdminKey);
  h.Set("Content-Type", "application/json");
  // Reads the current settings, replaces the two ports and sends the whole object back, so the
  // ports are the one thing that differs from what is stored.
  auto save = [&](int https, int http) {
    auto got = Fetch(at("127.0.0.1", admin_), "GET", "/api/admin/settings", h);
    EXPECT_TRUE(got.ok());
    // The fallback "{}" keeps the parser going after a failed request, so the failure is reported
    // by the EXPECT above.
    auto j = wire::Parse(got.ok() ? got->body : "{}");
    EXPECT_TRUE(j.ok());
    wire::Json settings = (*j)["settings"];
    settings["httpsPort"] = https;
    settings["httpPort"] = http;
    return Fetch(at("127.0.0.1", admin_), "PUT", "/api/admin/settings", h,
                 wire::Encode(settings));
  };
  struct Case {
    std::string name;
    int https, http;
    int status;
    std::string error;
  };
  // The order counts: the refused rows run while the original ports are in force, and the swap,
  // which changes them, comes last. In the swap both ports are in use, but by the App's own
  // listeners, so a plain test for a free port would refuse it wrongly.
  const Case cases[] = {
      {"phone port taken", taken, http_, 400,
       "port " + std::to_string(taken) + " is in use by another program \u2014 choose another one"},
      {"setup port taken", https_, taken, 400,
       "port " + std::to_string(taken) + " is in use by another program \u2014 choose another one"},
      {"ports swapped", http_, https_, 200, ""},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, to show that a refused save left the stored ports as they were.
    const config::Settings before = a.Store->Get().Settings;
    auto r = save(c.https, c.http);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    if (c.status != 200) {
      EXPECT_THAT(r->body, HasSubstr("\"error\":\"" + c.error + "\"")) << c.name;
      EXPECT_EQ(a.Store->Get().Settings.HTTPSPort, before.HTTPSPort) << c.name;
      EXPECT_EQ(a.Store->Get().Settings.HTTPPort, before.HTTPPort) << c.name;
      EXPECT_THAT(a.ListenerKeys(), ::testing::Contains("phone|" + at("127.0.0.2", https_)))
          << c.name;
    }
  }
  // After the swap the kinds have changed places: phone on the former setup port, landing on the
  // former phone port. The count of five rules out listeners left on the old keys.
  ASSERT_TRUE(Eventually([&] {
    auto keys = a.ListenerKeys();
    return std::count(keys.begin(), keys.end(), "phone|" + at("127.0.0.2", http_)) == 1 &&
           std::count(keys.begin(), keys.end(), "landing|" + at("127.0.0.2", https_)) == 1 &&
           keys.size() == 5;
  }));
  EXPECT_EQ(body(at("127.0.0.2", taken)), "other\n");
}

TEST_F(AppTest, StatusAndAddresses) {
  App& a = make();
  const std::string key = a.Store->Get().AdminKey;
  const std::string dash = "Veltrano \u2014 ";
  // The App is not started in this test: the address and the status text come from the settings
  // and the address list, without any listener being open.
  EXPECT_EQ(a.LANURL(), "https://127.0.0.2:" + std::to_string(https_));
  EXPECT_EQ(a.Status(), dash + "https://127.0.0.2:" + std::to_string(https_));
  Result<std::string> plain = a.SettingsLink("");
  Result<std::string> updates = a.SettingsLink("updates");
  ASSERT_TRUE(plain.ok() && updates.ok());
  expectSettingsPage(*plain, "");
  expectSettingsPage(*updates, "updates");
  // Two requests give two pages, so opening one link does not overwrite the page of another.
  EXPECT_NE(*plain, *updates);
  setServed({"127.0.0.1"});
  EXPECT_EQ(a.Status(), dash + "no home network found");
  ASSERT_TRUE(a.Store
                  ->Update([](config::Config& c) {
                    c.Settings.Paused = true;
                    return OK();
                  })
                  .ok());
  // The address list is still loopback alone here, so this also shows that "paused" takes
  // precedence over the message about the network.
  EXPECT_EQ(a.Status(), dash + "paused");

  // The failure must be logged, but without the admin key: a line with the key would leave it
  // readable in the log file.
  a.OpenURL = [](const std::string&) { return ::veltrano::Status(Error("no browser")); };
  a.OpenSettings("pair");
  EXPECT_THAT(log(), HasSubstr("opening browser: no browser\n"));
  EXPECT_THAT(log(), ::testing::Not(HasSubstr(key)));

  // Without a desktop no browser is started at all.
  bool asked = false;
  a.OpenURL = [&asked](const std::string&) {
    asked = true;
    return OK();
  };
  a.HasDesktop = false;
  a.OpenSettings("");
  EXPECT_FALSE(asked);
  EXPECT_THAT(log(), HasSubstr("opening browser: there is no desktop to open it on\n"));
}

TEST_F(AppTest, UnreadableConfigIsToldInTheLogOnTheSettingsPageAndInTheTray) {
  // Replaces the file written in SetUp, and with it the test's ports. They are put back through
  // the store before Start.
  std::ofstream(dir_ / "config.json") << R"({"version": 0})";
  App& a = make(true);
  fs::path aside;
  // The name ends in a part the test does not know in advance, so the file is found by its
  // beginning. Its full path is then expected in the message.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().starts_with("config.json.broken-")) aside = e.path();
  ASSERT_FALSE(aside.empty());
  const std::string told =
      "config.json could not be read (no migration from version 0); it was set aside as " +
      aside.string() + " and Veltrano started with the default deck and no paired phones";
  EXPECT_EQ(a.Notice(), told);
  EXPECT_THAT(log(), HasSubstr(told + "\n"));
  // The tray gets a short second line, while the log and Notice carry the whole text with the
  // path.
  EXPECT_THAT(a.Status(), ::testing::EndsWith("\nconfig.json could not be read and was set aside"));

  // The settings page, on this test's ports instead of the defaults.
  ASSERT_TRUE(a.Store
                  ->Update([this](config::Config& c) {
                    c.Settings.AdminPort = admin_;
                    c.Settings.HTTPSPort = https_;
                    c.Settings.HTTPPort = http_;
                    return OK();
                  })
                  .ok());
  ASSERT_TRUE(a.Start().ok());
  httpx::Headers h;
  h.Set("X-Veltrano-Admin", a.Store->Get().AdminKey);
  auto state = [&] {
    auto r = Fetch(at("127.0.0.1", admin_), "GET", "/api/state", h, {}, {});
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->body : std::string();
  };
  // Each call of state() is a request, and the first one uses the notice up. The second reply must
  // no longer contain it, so the user is told once.
  EXPECT_THAT(state(), HasSubstr("\"notice\":"));
  EXPECT_THAT(state(), ::testing::Not(HasSubstr("\"notice\":")));
}

// After going back to an older version: the newer version's deck, ports and
// phones are used, every change is refused with the reason, the log and the
// tray say so once, and config.json is left exactly as it was.
TEST_F(AppTest, NewerConfigRunsReadOnly) {
  const std::string bytes = fmt::format(
      R"({{"version": 4, "rev": 3, "activeProfile": "p1",
  "profiles": [{{"id": "p1", "name": "Games", "pages": [{{"id": "g1", "name": "Home", "columns": 3}}]}}],
  "settings": {{"adminPort": {}, "httpsPort": {}, "httpPort": {}, "theme": "ocean"}},
  "devices": [{{"id": "d1", "name": "Pixel", "tokenHash": "{}"}}],
  "adminKey": "k1", "newThing": true}})",
      admin_, https_, http_, config::HashToken("phone-token"));
  // Binary mode keeps Windows from changing the line ends, so that the file can be compared byte
  // for byte at the end.
  std::ofstream(dir_ / "config.json", std::ios::binary | std::ios::trunc) << bytes;
  App& a = make(true);
  ASSERT_TRUE(a.Start().ok());
  const std::string why =
      "this configuration belongs to a newer Veltrano (configuration version 4; this one reads "
      "up to 3); install it again to make changes";
  EXPECT_THAT(a.Status(), ::testing::EndsWith("\nread-only: config.json is from a newer Veltrano"));

  httpx::Headers h;
  h.Set("X-Veltrano-Admin", "k1");
  auto call = [&](const char* method, const char* path, std::string body = {}) {
    // A copy for each call, so the content type set for a request with a body does not stay on for
    // later ones without.
    httpx::Headers hh = h;
    if (!body.empty()) hh.Set("Content-Type", "application/json");
    auto r = Fetch(at("127.0.0.1", admin_), method, path, hh, std::move(body), {});
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : httpx::testing::ClientResponse{};
  };
  auto state = call("GET", "/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_THAT(state.body, HasSubstr("\"readOnly\":\"" + why + "\""));
  EXPECT_THAT(state.body, HasSubstr("\"Games\""));

  const std::string settings =
      fmt::format(R"({{"adminPort": {}, "httpsPort": {}, "httpPort": {}, "theme": "light"}})",
                  admin_, https_, http_);
  const std::string refused = "{\"error\":\"" + why + "\",\"ok\":false}";
  struct Case {
    const char* method;
    const char* path;
    std::string body;
  };
  // One row for each kind of change: settings, pairing, a device and the layout. The last row's
  // body is used again below for the phone, so its place as cases[3] must be kept.
  const Case cases[] = {
      {"PUT", "/api/admin/settings", settings},
      {"POST", "/api/admin/pair/start", ""},
      {"PATCH", "/api/admin/devices/d1", R"({"name": "Mine"})"},
      {"PUT", "/api/layout",
       R"({"baseRev": 3, "activeProfile": "p1", "profiles": [{"id": "p1", "name": "G", "pages":
          [{"id": "g1", "name": "Home", "columns": 3, "buttons": []}]}]})"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 403) << c.method << " " << c.path << ": " << r.body;
    EXPECT_THAT(r.body, HasSubstr(refused)) << c.method << " " << c.path;
  }

  // The newer version's phone works; its own writes (last seen, a layout
  // save, pairing another phone) are refused without harm.
  DialOptions tls;
  tls.tls = true;
  tls.ca_pem = ReadFile(dir_ / "tls" / "ca.crt");
  tls.sni = "127.0.0.1";
  httpx::Headers bearer;
  // The configuration holds just the hash of this token. The phone sends the plain form and must
  // still be recognised.
  bearer.Set("Authorization", "Bearer phone-token");
  bearer.Set("Content-Type", "application/json");
  auto phone = [&](const char* method, const char* path, std::string body = {}) {
    auto r = Fetch(at("127.0.0.1", https_), method, path, bearer, std::move(body), tls);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : httpx::testing::ClientResponse{};
  };
  EXPECT_EQ(phone("GET", "/api/state").status, 200);
  auto saved = phone("PUT", "/api/layout", cases[3].body);
  EXPECT_EQ(saved.status, 403) << saved.body;
  EXPECT_THAT(saved.body, HasSubstr(refused));
  auto paired = phone("POST", "/api/pair", R"({"token": "t", "pin": "123456", "name": "Other"})");
  EXPECT_EQ(paired.status, 403) << paired.body;
  EXPECT_THAT(paired.body, HasSubstr(refused));
  // The refused writes have not cost the phone its access: reading still works.
  EXPECT_EQ(phone("GET", "/api/rev").status, 200);
  // A lost phone is still shut out at once, for as long as this program runs.
  auto removed = call("DELETE", "/api/admin/devices/d1");
  // The one change that succeeds in read-only mode. It takes effect in memory, the reply says that
  // it is not stored, and the phone's next request gets 401.
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_THAT(removed.body, HasSubstr("isn\u2019t saved"));
  EXPECT_EQ(phone("GET", "/api/state").status, 401);
  // Stopped before the files are looked at, so that a write made while stopping would be noticed
  // as well.
  a.Stop();

  const std::string text = log();
  const std::string logged = "config.json: " + why + "; running read-only, nothing is saved\n";
  EXPECT_THAT(text, HasSubstr(logged));
  // One line in spite of the many refused changes: it belongs to the start and not to each
  // refusal.
  EXPECT_EQ(text.find("running read-only"), text.rfind("running read-only"));
  EXPECT_EQ(ReadFile(dir_ / "config.json"), bytes);
  // The prefix with the final dot covers a file set aside as config.json.broken- and a leftover
  // config.json.tmp, but not config.json itself.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_FALSE(e.path().filename().string().starts_with("config.json.")) << e.path().filename();
}

TEST_F(AppTest, StopLetsARequestInProgressFinish) {
  App& a = make();
  std::atomic<bool> entered{false};
  // Replaces the factory from make() before Start. The inner function is the handler: it reports
  // that it was entered and then takes half a second.
  a.Web.Phone = [&] {
    return [&](httpx::Request&, httpx::Response& w) {
      entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      httpx::PlainText(w, 200, "slow");
    };
  };
  ASSERT_TRUE(a.Start().ok());
  std::string got;
  std::atomic<bool> answered{false};
  // The request blocks until it is answered, so it runs on its own thread while the test calls
  // Stop in the middle of it.
  std::thread client([&] {
    got = body(at("127.0.0.2", https_), true);
    answered = true;
  });
  // Joined on every path: a request that failed early must be told, not abort the run.
  if (!Eventually([&] { return entered.load() || answered.load(); }) || !entered) {
    client.join();
    FAIL() << "the request never reached its handler: " << got;
  }
  a.Stop();
  client.join();
  // The full answer arrived although Stop was called while the handler was still asleep, so Stop
  // waited for it instead of cutting the connection.
  EXPECT_EQ(got, "slow\n");
  EXPECT_TRUE(a.ListenerKeys().empty());
  a.Stop();  // harmless
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("Veltrano stopped\n"));
  // Two calls of Stop, one line in the log: the second finds nothing running.
  EXPECT_EQ(text.find("Veltrano stopped"), text.rfind("Veltrano stopped"));
  EXPECT_THAT(body(at("127.0.0.1", admin_)), HasSubstr("error"));
}

TEST_F(AppTest, PeriodicPassChecksForUpdatesOnlyWhenAllowed) {
  for (bool allowed : {false, true}) {
    // The App of the previous round is ended before the configuration is rewritten, and the next
    // one reads the new file in make().
    a_.reset();
    std::ofstream(dir_ / "config.json")
        << "{\"settings\":{\"adminPort\":" << admin_ << ",\"httpsPort\":" << https_
        << ",\"httpPort\":" << http_ << ",\"updateCheck\":" << (allowed ? "true" : "false") << "}}";
    App& a = make();
    std::atomic<int> checks{0}, refreshed{0};
    a.FirstCheckDelay = std::chrono::milliseconds(0);
    a.PeriodicEvery = std::chrono::milliseconds(100);
    a.CheckUpdate = [&](const Context& ctx) -> Result<UpdateOffer> {
      // The check is given a time limit, so a server that does not answer cannot hold up the
      // periodic pass for good.
      EXPECT_TRUE(ctx.Deadline().has_value());
      ++checks;
      return UpdateOffer{"9.9.9", true};
    };
    a.SetOnChange([&] { ++refreshed; });
    ASSERT_TRUE(a.Start().ok());
    if (allowed) {
      // Two checks show that the pass repeats: the first comes without delay, the second after
      // about 100 ms.
      ASSERT_TRUE(Eventually([&] { return checks >= 2; }));
      EXPECT_THAT(log(), HasSubstr("update available: 9.9.9\n"));
      EXPECT_GE(refreshed.load(), 3);  // start, and each pass that found one
    } else {
      // Three periods of 100 ms, with no delay before the first pass: long enough for several
      // checks if they were allowed.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(checks.load(), 0);
    }
    a.Stop();
  }
}

// A tray toolkit that records what the menu shows and lets the test click.
// The tray owns its kit and lets it go when it ends: whether Run ran is told
// through a flag that outlives the kit.
class FakeTray : public TrayKit {
 public:
  // The flag belongs to the test. The kit is destroyed by its owner when the tray ends, so the
  // test must not ask the kit itself afterwards.
  explicit FakeTray(std::atomic<bool>* ran) : ran_(ran) {}
  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    // Stored before the second thread starts, so a Quit that comes while the menu is still being
    // built finds its exit callback.
    setExit(std::move(onExit));
    // onReady runs on its own thread because this one has to block until Quit, as the caller of
    // Run expects.
    std::thread ready(std::move(onReady));
    {
      std::unique_lock lock(mu_);
      // The condition also covers a Quit that came before the wait began; a bare wait would miss
      // that signal and hang.
      cv_.wait(lock, [this] { return quit_; });
    }
    exitOnce();
    // onReady must have finished before Run returns, as it may still be using the kit, which its
    // owner can destroy from then on.
    ready.join();
    *ran_ = true;
  }
  void SetIcon(std::string_view b) override {
    std::lock_guard lock(mu_);
    icon = std::string(b);
  }
  void SetTooltip(const std::string& t) override {
    std::lock_guard lock(mu_);
    tooltip = t;
  }
  int AddItem(const std::string& title, const std::string& tip) override {
    std::lock_guard lock(mu_);
    menu.push_back("item " + title + " | " + tip);
    // An item's number is its position in the menu counted from 1. Separators are in the same list
    // and take a number too, so the first item after a separator at 3 is number 4.
    return static_cast<int>(menu.size());
  }
  int AddCheckbox(const std::string& title, const std::string& tip, bool on) override {
    std::lock_guard lock(mu_);
    menu.push_back("check " + title + " | " + tip);
    // Stored under the same number that is returned, so SetChecked and the tests find the box by
    // it.
    checked[static_cast<int>(menu.size())] = on;
    return static_cast<int>(menu.size());
  }
  void AddSeparator() override {
    std::lock_guard lock(mu_);
    menu.push_back("---");
  }
  void SetChecked(int item, bool on) override {
    std::lock_guard lock(mu_);
    checked[item] = on;
  }
  void Quit() override {
    // Called before the lock is taken, so the exit callback may use the kit's methods that lock
    // mu_.
    exitOnce();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }
  bool Visible() const override { return true; }
  void Click(int item) { postClick(item); }
  // Runs f under the lock and hands back its result by value. f must not call a method of the kit
  // that locks, or it would deadlock.
  template <typename F>
  auto Look(F f) {
    std::lock_guard lock(mu_);
    return f();
  }

  // Public for the tests, but written by the App's threads while the tray runs. It is to be read
  // through Look.
  std::vector<std::string> menu;
  std::map<int, bool> checked;
  std::string icon, tooltip;

 private:
  std::atomic<bool>* ran_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

TEST_F(AppTest, TrayMenuPauseAutoStartAndQuit) {
  App& a = make();
  ASSERT_TRUE(a.Start().ok());
  std::atomic<bool> ran{false};
  auto* tray = new FakeTray(&ran);
  // Wraps the one raw pointer into an owner, so it may be called once. The test uses the pointer
  // while RunTray runs and lets it be after the join.
  a.MakeTrayKit = [tray] { return std::unique_ptr<TrayKit>(tray); };
  {
    std::lock_guard lock(mu_);
    autoStart_ = false;  // the stored setting says on, the entry was removed by hand
  }
  ASSERT_TRUE(a.Store
                  ->Update([](config::Config& c) {
                    c.Settings.AutoStart = true;
                    return OK();
                  })
                  .ok());
  // The starting point for counting saves: each stored change raises the revision by one, and an
  // action that stores nothing must leave it.
  const auto rev0 = a.Store->Get().Rev;
  std::atomic<int> checks{0};
  a.CheckUpdate = [&](const Context&) -> Result<UpdateOffer> {
    ++checks;
    return UpdateOffer{"1.0.0", false};
  };
  std::thread main([&] { a.RunTray(true); });

  // The pairing page opened at the start is the sign that the tray is up, so the menu is read
  // after it.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu_);
    return !opened_.empty();
  }));
  EXPECT_THAT(tray->Look([&] { return tray->menu; }),
              ElementsAre("item Open Veltrano | Settings and deck editor",
                          "item Pair a phone\u2026 | Show the QR code", "---",
                          "check Pause remote control | Phones can't run anything while paused",
#ifdef _WIN32
                          "check Start with Windows | ",
#else
                          "check Start when you log in | ",
#endif
                          "item Check for updates | ",
                          "item Why can\u2019t my phone connect? | Check the connection", "---",
                          "item Quit Veltrano | "));
  // Positions used from here on: 4 is the pause, 5 the auto-start, 6 the updates, 7 the help and 9
  // the quit item; 3 and 8 are separators.
  EXPECT_EQ(tray->Look([&] { return tray->icon; }), TrayIcon(false));
  // The box shows whether the system has the entry, not what the settings say: the setting is on,
  // the entry is gone, so it is unchecked.
  EXPECT_EQ(tray->Look([&] { return tray->checked[5]; }), false);
  {
    std::lock_guard lock(mu_);
    expectSettingsPage(opened_.back(), "pair");
  }

  tray->Click(4);  // pause
  ASSERT_TRUE(Eventually([&] { return tray->Look([&] { return tray->checked[4]; }); }));
  EXPECT_EQ(tray->Look([&] { return tray->tooltip; }), "Veltrano \u2014 paused");
  EXPECT_EQ(tray->Look([&] { return tray->icon; }), TrayIcon(true));
  // Pausing is a stored setting, so it counts as one save, and releasing the pause below as the
  // second.
  EXPECT_EQ(a.Store->Get().Rev, rev0 + 1);
  EXPECT_THAT(log(), HasSubstr("remote control paused=true (tray)\n"));
  tray->Click(4);
  ASSERT_TRUE(Eventually([&] { return !tray->Look([&] { return tray->checked[4]; }); }));
  EXPECT_THAT(log(), HasSubstr("remote control paused=false (tray)\n"));
  EXPECT_EQ(tray->Look([&] { return tray->tooltip; }),
            "Veltrano \u2014 https://127.0.0.2:" + std::to_string(https_));
  EXPECT_EQ(a.Store->Get().Rev, rev0 + 2);

  tray->Click(5);  // the entry is recreated; the setting stays on
  ASSERT_TRUE(Eventually([&] { return tray->Look([&] { return tray->checked[5]; }); }));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(autoStartCalls_, std::vector<bool>{true});
    EXPECT_TRUE(autoStart_);
  }
  EXPECT_TRUE(a.Store->Get().Settings.AutoStart);
  // The setting was already on, so recreating the entry needs no save and the revision stays at
  // two above the start.
  EXPECT_EQ(a.Store->Get().Rev, rev0 + 2);

  tray->Click(6);
  ASSERT_TRUE(Eventually([&] {
    // Counts on from the pairing page opened at the start, which was the first.
    std::lock_guard lock(mu_);
    return opened_.size() == 2;
  }));
  {
    std::lock_guard lock(mu_);
    expectSettingsPage(opened_.back(), "updates");
  }
  // "Check for updates" checks, besides opening the tab that shows it.
  EXPECT_TRUE(Eventually([&] { return checks == 1; }));

  tray->Click(7);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu_);
    return opened_.size() == 3;
  }));
  {
    std::lock_guard lock(mu_);
    expectSettingsPage(opened_.back(), "help");
  }

  // A pause that cannot be stored is reported and changes nothing.
  fs::create_directories(dir_ / "config.json.tmp" / "occupied");
  // The folder in the way has something in it and stands under the name of the temporary file, so
  // the save cannot be written there and the pause fails.
  tray->Click(4);
  ASSERT_TRUE(
      Eventually([&] { return log().find("cannot pause remote control: ") != std::string::npos; }));
  // The stored setting, the revision, the box and the icon must agree that nothing is paused. A
  // box checked before the save succeeded would show a state that does not exist.
  EXPECT_FALSE(a.Store->Get().Settings.Paused);
  EXPECT_EQ(a.Store->Get().Rev, rev0 + 2);
  EXPECT_FALSE(tray->Look([&] { return tray->checked[4]; }));
  EXPECT_EQ(tray->Look([&] { return tray->icon; }), TrayIcon(false));
  // Cleared again so that the failure stays limited to the one click.
  fs::remove_all(dir_ / "config.json.tmp");

  tray->Click(9);
  // The quit item ends RunTray, and with it the kit. From here on the test reads the flag and the
  // App, not the tray.
  main.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(a.ListenerKeys().empty());
  EXPECT_THAT(log(), HasSubstr("Veltrano stopped\n"));
}

TEST_F(AppTest, HeadlessTrayAnnouncesALinkAndEndsOnAStopRequest) {
  App& a = make();
  ASSERT_TRUE(a.Start().ok());
  a.MakeTrayKit = [] { return NewHeadlessTray(); };
  // A first start on a machine without a desktop: the pairing tab goes to
  // the terminal, and no opener is started.
  a.HasDesktop = false;
  // Guards both the announced text and the stop flag, which the test shares with the thread that
  // runs the tray.
  std::mutex m;
  std::string announced;
  a.Announce = [&](const std::string& s) {
    std::lock_guard lock(m);
    announced = s;
  };
  std::condition_variable cv;
  bool stopAsked = false;
  std::thread main([&] {
    // The second argument is a function that blocks until the program is asked to stop; its return
    // is the request. The condition keeps a notification sent before the wait from being lost.
    a.RunTray(true, [&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return stopAsked; });
    });
  });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(m);
    return !a.ListenerKeys().empty() && !announced.empty();
  }));
  {
    std::lock_guard lock(m);
    const std::string head = "Settings page: file://";
    const auto at = announced.find(head);
    ASSERT_NE(at, std::string::npos) << announced;
    const auto end = announced.find('\n', at);
    std::string page = announced.substr(at + head.size(), end - at - head.size());
#ifdef _WIN32
    page.erase(0, 1);  // file:///C:/...
#endif
    expectSettingsPage(fs::path(page).make_preferred().string(), "pair");
  }
  {
    std::lock_guard lock(m);
    stopAsked = true;
  }
  cv.notify_all();
  main.join();
  EXPECT_TRUE(a.ListenerKeys().empty());
  EXPECT_THAT(log(), HasSubstr("Veltrano stopped\n"));
  // The link carries a one-time code, so neither the announcement nor the log has a reason to
  // contain the admin key.
  EXPECT_THAT(log(), ::testing::Not(HasSubstr(a.Store->Get().AdminKey)));
  std::lock_guard lock(mu_);
  EXPECT_TRUE(opened_.empty());
}

TEST(NewTest, FailuresCarryTheirPart) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("app_new_" + std::to_string(rd()));
  fs::create_directories(dir / "tls");
  // Corrupt authority files are replaced, but a file in place of the
  // certificate folder is an error.
  fs::remove(dir / "tls");
  // A plain file now stands where the folder for the certificates should be. Each obstacle in this
  // test is removed before the next is set up, so each error can be traced to one part by its
  // prefix.
  std::ofstream(dir / "tls") << "x";
  auto made = App::New(dir.string(), false, false);
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(made.error().message(), ::testing::StartsWith("certificate: "));

  fs::remove(dir / "tls");
  fs::create_directories(dir / "library.json");  // a folder cannot be read as the library
  auto made3 = App::New(dir.string(), false, false);
  ASSERT_FALSE(made3.ok());
  EXPECT_THAT(made3.error().message(), ::testing::StartsWith("library: "));

  fs::remove_all(dir / "library.json");
  // Earlier attempts may have left a configuration behind. Without the file New has to write a
  // first one, which the folder below prevents.
  fs::remove(dir / "config.json");
  fs::create_directories(dir / "config.json.tmp" / "x");  // the first write cannot happen
  auto made2 = App::New(dir.string(), false, false);
  ASSERT_FALSE(made2.ok());
  EXPECT_THAT(made2.error().message(), ::testing::StartsWith("config: "));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(AppTest, ConnectionCheckSeesListenersAndARefusedCertificate) {
  App& a = make(true);
  ASSERT_TRUE(a.Start().ok());
  // A phone that trusts another authority ends the handshake with an alert.
  const fs::path other = dir_ / "other";
  // A second authority in its own folder, unrelated to the App's. The client trusts this one alone
  // and therefore rejects the App's certificate.
  tlsutil::Manager stranger((other / "tls").string());
  ASSERT_TRUE(stranger.Load().ok());
  DialOptions o;
  o.tls = true;
  o.ca_pem = stranger.CAPEM();
  o.sni = "127.0.0.2";
  EXPECT_FALSE(Fetch(at("127.0.0.2", https_), "GET", "/", {}, {}, o).ok());
  // The refusal is recorded on the server's side, which may happen a little after the client has
  // given up.
  ASSERT_TRUE(Eventually([&] { return !a.Phones->Phones().empty(); }));
  const auto phones = a.Phones->Phones();
  EXPECT_EQ(phones[0].IP, "127.0.0.1") << "the client's own address";
  EXPECT_TRUE(phones[0].refused.has_value());
  // In TLS, alert 48 is unknown_ca: the client does not know the authority that signed the
  // certificate.
  EXPECT_EQ(phones[0].alert, 48);

  // Refresh gathers the state first; the report is then built from it.
  a.Doctor->Refresh();
  const wire::Json report = a.Doctor->Report();
  std::map<std::string, std::string> levels;
  for (const auto& f : report["findings"]) levels[f["id"]] = f["level"];
  EXPECT_EQ(levels["listen:127.0.0.2"], "ok") << wire::Encode(report);
  EXPECT_EQ(levels["phone:127.0.0.1"], "warn");
  // Asked with count, because the index operator would add an entry for an absent id. The loopback
  // listener has no finding of its own, as phones cannot reach it.
  EXPECT_EQ(levels.count("listen:127.0.0.1"), 0u);
  EXPECT_TRUE(report["trouble"].get<bool>());
}

}  // namespace
}  // namespace veltrano::app
