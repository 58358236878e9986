// An HTTPS update server on a loopback address for tests, with an authority
// of its own, a release key made at test time and replies planned per path:
// a status and header fields, a body (or a long one repeated from a
// pattern), a redirect, or a stall before or in the middle of the reply.
// Test-only; needs veltrano_asio and veltrano::tlsutil.
#pragma once

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/tlsutil/x509.h"
#include "internal/update/update.h"

namespace veltrano::update::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// An Ed25519 key pair made with OpenSSL for one test run.
class ReleaseKey {
 public:
  ReleaseKey() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &key_);
    EVP_PKEY_CTX_free(c);
  }
  ~ReleaseKey() { EVP_PKEY_free(key_); }
  ReleaseKey(const ReleaseKey&) = delete;
  ReleaseKey& operator=(const ReleaseKey&) = delete;

  std::string Public() const {
    std::string pub(32, '\0');
    size_t n = pub.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(pub.data()), &n);
    return pub;
  }
  // The private key as PEM (PKCS #8), as `openssl genpkey` writes it.
  std::string PrivatePEM() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key_, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(b);
    return pem;
  }
  // The Base64 signature of msg.
  std::string Sign(std::string_view msg) const {
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(md);
    std::string out(88 + 1, '\0');
    int k = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(sig.data()), 64);
    out.resize(static_cast<size_t>(k));
    return out;
  }
  // Fills in f.Sig for the manifest's version.
  void SignFile(std::string_view version, File& f) const {
    f.Sig = Sign(SignedMessage(version, f));
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// The lower-case hexadecimal SHA-256 of bytes.
inline std::string SHA256Hex(std::string_view bytes) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// A test authority and a server certificate from it for 127.0.0.1 and
// "localhost".
struct Authority {
  std::string pem;  // the authority's certificate
  SSL_CTX* server = nullptr;

  Authority() {
    const Time now = Now();
    tlsutil::PKeyPtr caKey = *tlsutil::GenerateKey();
    tlsutil::X509Ptr ca = *tlsutil::CreateAuthority(caKey.get(), "update-test", now);
    tlsutil::PKeyPtr key = *tlsutil::GenerateKey();
    tlsutil::X509Ptr leaf =
        *tlsutil::IssueServer(ca.get(), caKey.get(), key.get(), {"127.0.0.1"}, {"localhost"}, now);
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, ca.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    pem.assign(data, static_cast<size_t>(n));
    BIO_free(b);
    server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(server, leaf.get());
    SSL_CTX_add1_chain_cert(server, ca.get());
    SSL_CTX_use_PrivateKey(server, key.get());
  }
  ~Authority() { SSL_CTX_free(server); }
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;
};

// What the server answers for one path.
struct Plan {
  int status = 200;
  std::string body;
  // When set, the body is this many bytes: `body` repeated.
  std::optional<std::int64_t> size;
  std::vector<std::pair<std::string, std::string>> headers;
  bool stallBeforeHeader = false;
  // Sends the header and this many body bytes, then nothing more.
  std::optional<std::int64_t> stallAfter;
};

class Server {
 public:
  explicit Server(SSL_CTX* ctx, const std::string& ip = "127.0.0.1")
      : ctx_((SSL_CTX_up_ref(ctx), ctx)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address(ip), 0)) {
    ip_ = ip;
    port_ = acceptor_.local_endpoint().port();
    accept_ = std::thread([this] { run(); });
  }
  ~Server() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    asio::io_context io;
    tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address(ip_), port_), ec);
    accept_.join();
    for (auto& t : conns_) t.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  // "https://<host>:<port><path>", host "localhost" or the address.
  std::string URL(const std::string& path, const std::string& host = "") const {
    return fmt::format("https://{}:{}{}", host.empty() ? ip_ : host, port_, path);
  }
  void Set(const std::string& path, Plan p) {
    std::lock_guard lock(mu_);
    plans_[path] = std::move(p);
  }
  // Every request seen as "<path> <User-Agent>".
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void run() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*sock, ec);
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
      }
      if (ec) continue;
      conns_.emplace_back([this, sock] { serve(*sock); });
    }
  }

  void serve(tcp::socket& sock) {
    asio::ssl::stream<tcp::socket&> s(sock, ctx_);
    boost::system::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    asio::streambuf in;
    asio::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string ua;
    if (auto at = head.find("User-Agent: "); at != std::string::npos)
      ua = head.substr(at + 12, head.find("\r\n", at) - at - 12);
    Plan p;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(path + " " + ua);
      auto it = plans_.find(path);
      if (it == plans_.end()) {
        p.status = 404;
        p.body = "not found";
      } else {
        p = it->second;
      }
    }
    if (p.stallBeforeHeader) return stall();
    const std::int64_t size = p.size.value_or(static_cast<std::int64_t>(p.body.size()));
    std::string out =
        fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n", p.status, size);
    for (const auto& [k, v] : p.headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    asio::write(s, asio::buffer(out), ec);
    std::int64_t sent = 0;
    const std::int64_t until = p.stallAfter.value_or(size);
    std::string chunk = p.body;
    if (p.size) {
      while (!chunk.empty() && chunk.size() < 65536) chunk += p.body;
    }
    while (!ec && sent < until && !chunk.empty()) {
      const auto n = static_cast<size_t>(std::min<std::int64_t>(chunk.size(), until - sent));
      asio::write(s, asio::buffer(chunk.data(), n), ec);
      sent += static_cast<std::int64_t>(n);
    }
    if (p.stallAfter) return stall();
    s.shutdown(ec);
  }

  void stall() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stop_; });
  }

  asio::ssl::context ctx_;  // owns one reference to the context
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string ip_;
  int port_ = 0;
  std::thread accept_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::map<std::string, Plan> plans_;
  std::vector<std::string> seen_;
};

}  // namespace veltrano::update::testing
