/*
 * Dials the PC's own listeners, reads the firewall and turns the outcome into a JSON report.
 * Refresh gathers the slow results without the lock and swaps them into slow_ under mu_; Report
 * copies them out under the same lock, adds facts read on the spot and passes everything to
 * Diagnose. Report also stamps wanted_, which loop reads to decide whether to run another pass,
 * wait out the interval or sleep.
 */
#include "internal/doctor/probe.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <set>

namespace veltrano::doctor {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Connects to ip:port within the io_context's remaining time.
bool Connect(asio::io_context& io, tcp::socket& s, const std::string& ip, int port,
             std::chrono::milliseconds timeout) {
  boost::system::error_code addrEc;
  // Only a literal address parses; a host name gives false without any lookup.
  const auto addr = asio::ip::make_address(ip, addrEc);
  if (addrEc) return false;
  bool done = false, ok = false;
  s.async_connect(tcp::endpoint(addr, static_cast<unsigned short>(port)),
                  [&](const boost::system::error_code& ec) {
                    done = true;
                    ok = !ec;
                  });
  // An io_context that ran out of work stays stopped, and run_for would return at once without
  // this restart.
  io.restart();
  io.run_for(timeout);
  if (!done) {
    boost::system::error_code ignored;
    // Closing cancels the pending connect. Its handler holds references to done and ok, so it gets
    // a short run while those locals still exist.
    s.close(ignored);
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
  }
  return ok;
}

}  // namespace

ListenerCheck CheckListener(const std::string& ip, int httpsPort, int httpPort,
                            const std::string& caPEM, std::chrono::milliseconds timeout) {
  ListenerCheck c;
  c.IP = ip;
  {
    asio::io_context io;
    tcp::socket s(io);
    c.httpUp = Connect(io, s, ip, httpPort, timeout);
  }
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  boost::system::error_code ec;
  // An error here does not end the check: without a usable authority the chain fails to verify and
  // certOK stays false.
  ctx.add_certificate_authority(asio::buffer(caPEM), ec);
  // The chain is verified but the handshake is never broken off: a client
  // that refuses with an alert would be noted as a phone refusing the
  // certificate. The verdict is read afterwards.
  ctx.set_verify_mode(asio::ssl::verify_none);
  tcp::socket sock(io);
  if (!Connect(io, sock, ip, httpsPort, timeout)) return c;
  asio::ssl::stream<tcp::socket&> stream(sock, ctx);
  X509_VERIFY_PARAM* param = SSL_get0_param(stream.native_handle());
  X509_VERIFY_PARAM_set1_ip_asc(param, ip.c_str());
  bool done = false;
  boost::system::error_code hec;
  stream.async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& e) {
    done = true;
    hec = e;
  });
  io.restart();
  io.run_for(timeout);
  if (!done || hec) {
    boost::system::error_code ignored;
    sock.close(ignored);
    return c;
  }
  c.httpsUp = true;
  const long v = SSL_get_verify_result(stream.native_handle());
  // OpenSSL also answers X509_V_OK when the peer sent no certificate, so its presence is tested
  // separately.
  c.certOK = v == X509_V_OK && SSL_get0_peer_certificate(stream.native_handle()) != nullptr;
  if (!c.certOK) c.certError = X509_verify_cert_error_string(v);
  boost::system::error_code ignored;
  sock.close(ignored);
  return c;
}

LinuxFirewall ProbeLinuxFirewall(const CommandRunner& run) {
  LinuxFirewall fw;
  fw.ufw = run({"ufw", "status"});
  fw.firewalldState = run({"firewall-cmd", "--state"});
  // Exit status 0 means firewalld is running; otherwise the two lists are not asked for and keep
  // their defaults.
  if (fw.firewalldState.ran && fw.firewalldState.code == 0) {
    fw.firewalldPorts = run({"firewall-cmd", "--list-ports"});
    fw.firewalldServices = run({"firewall-cmd", "--list-services"});
  }
  return fw;
}

Doctor::Doctor(Probes p) : p_(std::move(p)) {
  if (!p_.Interfaces) p_.Interfaces = [] { return netutil::SystemInterfaces(); };
  if (!p_.DefaultRoutes) p_.DefaultRoutes = [] { return SystemDefaultRoutes(); };
  if (!p_.WindowsFW) p_.WindowsFW = [] { return ProbeWindowsFirewall(); };
  if (!p_.Phones) p_.Phones = std::make_shared<Journal>();
  // Started last, because loop reads p_ without the lock: the defaults must be in place by then.
  thread_ = std::thread([this] { loop(); });
}

Doctor::~Doctor() { Stop(); }

// May be called again, as the destructor does after an explicit Stop: a joined thread is no longer
// joinable. The join is outside the lock because loop needs mu_ to wake and exit, and it waits for
// a pass in progress to end.
void Doctor::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Doctor::loop() {
  using clock = std::chrono::steady_clock;
  std::unique_lock lk(mu_);
  while (!stop_) {
    const auto t = clock::now();
    const bool active = wanted_ != clock::time_point{} && t - wanted_ < p_.IdleAfter;
    if (active && t - lastPass_ >= p_.Every) {
      // Refresh locks mu_ itself, so holding it here would deadlock; releasing it also keeps
      // Report from waiting on slow probes.
      lk.unlock();
      Refresh();
      lk.lock();
      lastPass_ = clock::now();
      continue;
    }
    if (active) {
      // Sleeps only the rest of the interval: with Every at 3000 ms and 1000 ms gone since the
      // last pass ended, 2000 ms. An early wakeup does no harm, as the conditions are worked out
      // anew.
      cv_.wait_for(lk, p_.Every - (t - lastPass_));
    } else {
      cv_.wait(lk);
    }
  }
}

void Doctor::Refresh() {
  Slow s;
  const auto [httpsPort, httpPort] = p_.Ports ? p_.Ports() : std::pair<int, int>{8765, 8764};
  if (p_.Windows) {
    s.windows = p_.WindowsFW();
  } else if (p_.Run) {
    s.linux = ProbeLinuxFirewall(p_.Run);
  } else {
    // An empty result, unlike an unset one, tells Diagnose that a pass took place.
    s.linux = LinuxFirewall{};
  }
  const std::string ca = p_.CAPEM ? p_.CAPEM() : std::string();
  std::vector<ListenerCheck> checks;
  for (const auto& ip : p_.Served ? p_.Served() : std::vector<std::string>{}) {
    // The PC's own way in; phones come through the others.
    if (ip == "127.0.0.1") continue;
    // Addresses are checked one after another, and the two connects and the handshake each get the
    // full timeout: at 2000 ms, one address can take about 6 seconds.
    checks.push_back(CheckListener(ip, httpsPort, httpPort, ca, p_.Timeout));
  }
  s.listeners = std::move(checks);
  s.checked = now();
  std::lock_guard lk(mu_);
  slow_ = std::move(s);
}

wire::Json Doctor::Report() {
  Inputs in;
  in.now = now();
  std::tie(in.httpsPort, in.httpPort) = p_.Ports ? p_.Ports() : std::pair<int, int>{8765, 8764};
  in.windows = p_.Windows;
  in.exe = p_.Exe;
  const auto home = p_.Home ? p_.Home() : std::vector<netutil::LANAddr>{};
  const std::string qr = home.empty() ? std::string() : home.front().IP;
  const auto servedList = p_.Served ? p_.Served() : std::vector<std::string>{};
  const std::set<std::string> served(servedList.begin(), servedList.end());
  auto ifs = p_.Interfaces();
  // A failed interface listing counts as no interfaces, and the report goes on.
  in.addrs = Addresses(ifs.ok() ? *ifs : std::vector<netutil::NetInterface>{}, served, qr);
  in.served = served;
  in.defaultRoutes = p_.DefaultRoutes();
  in.phones = p_.Phones->Phones();
  if (p_.QRSince && !qr.empty()) in.qrSince = p_.QRSince();
  std::optional<Time> checked;
  {
    std::lock_guard lk(mu_);
    in.linuxFirewall = slow_.linux;
    in.windowsFirewall = slow_.windows;
    in.listeners = slow_.listeners;
    checked = slow_.checked;
    const auto t = std::chrono::steady_clock::now();
    // The exact opposite of loop's active test. An idle thread waits without a time limit and
    // needs the notify; an active one wakes by itself.
    const bool wasIdle =
        wanted_ == std::chrono::steady_clock::time_point{} || t - wanted_ >= p_.IdleAfter;
    wanted_ = t;
    if (wasIdle) cv_.notify_all();
  }
  // Works on local copies, so the lock is not held while findings are made.
  const auto findings = Diagnose(in);
  wire::Json list = wire::Json::array();
  bool trouble = false;
  for (const auto& f : findings) {
    trouble = trouble || Trouble(f);
    list.push_back(ToJSON(f));
  }
  wire::Json j = wire::Json::object();
  j["checked"] = checked ? wire::Json(FormatRFC3339(*checked)) : wire::Json(nullptr);
  j["trouble"] = trouble;
  j["qr"] = qr;
  j["findings"] = std::move(list);
  return j;
}

}  // namespace veltrano::doctor
