// A TLS listener on 127.0.0.1 and a matching client, for tests and
// benchmarks of the certificate manager. Test-only; needs veltrano_asio.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "internal/netutil/ip.h"
#include "internal/tlsutil/x509.h"

namespace veltrano::tlsutil::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts one connection at a time on an ephemeral loopback port, completes
// the handshake, writes "ok\n" and closes. Keeps each handshake's outcome.
class LoopbackTLSServer {
 public:
  explicit LoopbackTLSServer(SSLCtxPtr ctx)
      : ctx_(ctx.release()), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackTLSServer() {
    stop_ = true;
    asio::io_context io;
    tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
  }
  LoopbackTLSServer(const LoopbackTLSServer&) = delete;
  LoopbackTLSServer& operator=(const LoopbackTLSServer&) = delete;

  unsigned short Port() const { return port_; }
  SSL_CTX* Context() { return ctx_.native_handle(); }
  // The outcome of the next handshake not yet taken: "" for success, else
  // the server's error. Waits for it (at most a minute, against hangs).
  std::string NextResult() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::minutes(1), [&] { return !results_.empty(); }))
      return "no handshake";
    std::string r = std::move(results_.front());
    results_.pop_front();
    return r;
  }

 private:
  void run() {
    while (true) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (stop_) return;
      if (ec) continue;
      sock.set_option(tcp::no_delay(true), ec);
      asio::ssl::stream<tcp::socket&> s(sock, ctx_);
      s.handshake(asio::ssl::stream_base::server, ec);
      {
        std::lock_guard lock(mu_);
        results_.push_back(ec ? ec.message() : "");
      }
      cv_.notify_all();
      if (ec) continue;
      asio::write(s, asio::buffer("ok\n", 3), ec);
      s.shutdown(ec);  // ends when the peer answers or closes
    }
  }

  asio::io_context io_;
  asio::ssl::context ctx_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> results_;
  std::thread thread_;
};

struct ClientOptions {
  std::string caPEM;       // trusted authority; empty: verify nothing
  std::string verifyHost;  // name or IP the certificate must cover
  int minVersion = 0;      // 0: library default
  int maxVersion = 0;
  bool lowSecurity = false;  // allow the old protocol versions' algorithms
  bool useSystemTrust = false;
  std::string ciphers12;  // offer only these TLS 1.2 suites (OpenSSL names)
  std::string suites13;   // offer only these TLS 1.3 suites
};

struct ClientResult {
  bool ok = false;
  std::string error;
  X509Ptr peer;
  int peerChainLength = 0;
  std::string greeting;
  std::string cipher;  // the suite agreed on
};

inline ClientResult Connect(unsigned short port, const ClientOptions& o) {
  ClientResult r;
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  SSL_CTX* native = ctx.native_handle();
  if (o.minVersion != 0) SSL_CTX_set_min_proto_version(native, o.minVersion);
  if (o.maxVersion != 0) SSL_CTX_set_max_proto_version(native, o.maxVersion);
  if (o.lowSecurity) {
    SSL_CTX_set_security_level(native, 0);
    SSL_CTX_set_cipher_list(native, "DEFAULT@SECLEVEL=0");
  }
  if (!o.ciphers12.empty() && SSL_CTX_set_cipher_list(native, o.ciphers12.c_str()) != 1) {
    r.error = "client does not know " + o.ciphers12;
    return r;
  }
  if (!o.suites13.empty() && SSL_CTX_set_ciphersuites(native, o.suites13.c_str()) != 1) {
    r.error = "client does not know " + o.suites13;
    return r;
  }
  if (!o.caPEM.empty() || o.useSystemTrust) {
    if (!o.caPEM.empty()) ctx.add_certificate_authority(asio::buffer(o.caPEM), ec);
    if (ec) {
      r.error = "add authority: " + ec.message();
      return r;
    }
    ctx.set_verify_mode(asio::ssl::verify_peer);
  } else {
    ctx.set_verify_mode(asio::ssl::verify_none);
  }
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) {
    r.error = "connect: " + ec.message();
    return r;
  }
  sock.set_option(tcp::no_delay(true), ec);
  asio::ssl::stream<tcp::socket&> s(sock, ctx);
  if (!o.verifyHost.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(s.native_handle());
    if (netutil::ParseAddr(o.verifyHost))
      X509_VERIFY_PARAM_set1_ip_asc(param, o.verifyHost.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, o.verifyHost.c_str(), o.verifyHost.size());
  }
  s.handshake(asio::ssl::stream_base::client, ec);
  if (ec) {
    r.error = ec.message();
    long v = SSL_get_verify_result(s.native_handle());
    if (v != X509_V_OK) r.error += std::string(" (") + X509_verify_cert_error_string(v) + ")";
    return r;
  }
  r.peer.reset(SSL_get1_peer_certificate(s.native_handle()));
  r.cipher = SSL_get_cipher_name(s.native_handle());
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(s.native_handle());
  r.peerChainLength = chain != nullptr ? sk_X509_num(chain) : 0;
  char buf[3];
  asio::read(s, asio::buffer(buf, 3), ec);
  if (!ec) r.greeting.assign(buf, 3);
  r.ok = true;
  return r;
}

}  // namespace veltrano::tlsutil::testing
