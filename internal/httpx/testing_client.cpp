#include "internal/httpx/testing_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <optional>

namespace veltrano::httpx::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct Client::Impl {
  net::io_context io;
  std::optional<net::ssl::context> ctx;
  tcp::socket sock{io};
  std::optional<net::ssl::stream<tcp::socket&>> tls;
  beast::flat_buffer buf;
  std::string addr;
  std::chrono::milliseconds timeout{};

  template <class F>
  auto WithStream(F&& f) {
    if (tls) return f(*tls);
    return f(sock);
  }

  // Runs one asynchronous operation, started by `start` with a completion
  // handler, until it ends or the timeout passes; then the socket is cut and
  // the operation fails with "timed out". (Blocking reads would wait for
  // ever: asio polls again when a receive timeout of the socket expires.)
  template <class Start>
  beast::error_code Await(Start&& start) {
    beast::error_code result;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    io.restart();
    io.run_for(timeout);
    if (done) return result;
    beast::error_code ignored;
    sock.close(ignored);
    io.restart();
    io.run();
    return net::error::timed_out;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() {
  beast::error_code ec;
  impl_->sock.close(ec);
}

Result<std::unique_ptr<Client>> Client::Dial(std::string_view addr, DialOptions opts) {
  auto hp = SplitHostPort(addr);
  if (!hp.ok()) return hp.error();
  auto impl = std::make_unique<Impl>();
  impl->addr = std::string(addr);
  try {
    tcp::endpoint ep(net::ip::make_address(hp->first),
                     static_cast<unsigned short>(std::stoi(hp->second)));
    if (!opts.local_ip.empty() || opts.receive_buffer > 0) impl->sock.open(ep.protocol());
    if (opts.receive_buffer > 0)
      impl->sock.set_option(net::socket_base::receive_buffer_size(opts.receive_buffer));
    if (!opts.local_ip.empty())
      impl->sock.bind(tcp::endpoint(net::ip::make_address(opts.local_ip), 0));
    impl->timeout = opts.timeout;
    if (auto ec = impl->Await([&](auto h) { impl->sock.async_connect(ep, h); }))
      return Errorf("dial {}: {}", addr, ec.message());
    if (opts.tls) {
      impl->ctx.emplace(net::ssl::context::tls_client);
      if (!opts.ca_pem.empty()) {
        impl->ctx->add_certificate_authority(net::buffer(opts.ca_pem));
        impl->ctx->set_verify_mode(net::ssl::verify_peer);
      } else {
        impl->ctx->set_verify_mode(net::ssl::verify_none);
      }
      impl->tls.emplace(impl->sock, *impl->ctx);
      if (!opts.sni.empty()) {
        SSL_set_tlsext_host_name(impl->tls->native_handle(), opts.sni.c_str());
        if (!opts.ca_pem.empty())
          impl->tls->set_verify_callback(net::ssl::host_name_verification(opts.sni));
      }
      if (auto ec = impl->Await(
              [&](auto h) { impl->tls->async_handshake(net::ssl::stream_base::client, h); }))
        return Errorf("dial {}: handshake: {}", addr, ec.message());
    }
  } catch (const std::exception& e) {
    return Errorf("dial {}: {}", addr, e.what());
  }
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Status Client::SendRaw(std::string_view bytes) {
  beast::error_code ec;
  impl_->WithStream([&](auto& s) { net::write(s, net::buffer(bytes.data(), bytes.size()), ec); });
  if (ec) return Errorf("write: {}", ec.message());
  return OK();
}

Result<ClientResponse> Client::ReadResponse(bool head) {
  http::response_parser<http::string_body> p;
  p.body_limit(boost::none);
  p.header_limit(1 << 20);
  if (head) p.skip(true);
  auto ec = impl_->Await(
      [&](auto h) { impl_->WithStream([&](auto& s) { http::async_read(s, impl_->buf, p, h); }); });
  if (ec) return Errorf("read: {}", ec.message());
  ClientResponse r;
  auto& msg = p.get();
  r.status = static_cast<int>(msg.result_int());
  for (const auto& f : msg) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
  r.body = std::move(msg.body());
  r.keep_alive = msg.keep_alive();
  return r;
}

Result<ClientResponse> Client::Do(std::string_view method, std::string_view target,
                                  Headers headers, std::string body) {
  http::request<http::string_body> req;
  req.version(11);
  req.method_string(method);
  req.target(target);
  if (!headers.Has("Host")) req.set(http::field::host, impl_->addr);
  for (const auto& [k, v] : headers.All()) req.insert(k, v);
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  beast::error_code ec;
  impl_->WithStream([&](auto& s) { http::write(s, req, ec); });
  if (ec) return Errorf("write: {}", ec.message());
  return ReadResponse(method == "HEAD");
}

bool Client::PeerClosed() {
  char c;
  std::size_t n = 0;
  auto ec = impl_->Await([&](auto h) {
    impl_->WithStream([&](auto& s) {
      s.async_read_some(net::buffer(&c, 1), [&n, h](beast::error_code e, std::size_t got) {
        n = got;
        h(e);
      });
    });
  });
  return n == 0 && (ec == net::error::eof || ec == net::error::connection_reset ||
                    ec == net::ssl::error::stream_truncated);
}

SSL_CTX* NewSelfSignedContext(std::string* cert_pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name,
                                            "IP:127.0.0.1,DNS:localhost");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(cert, key, EVP_sha256());
  if (cert_pem != nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    cert_pem->assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

Result<ClientResponse> Fetch(std::string_view addr, std::string_view method,
                             std::string_view target, Headers headers, std::string body,
                             DialOptions opts) {
  auto c = Client::Dial(addr, opts);
  if (!c.ok()) return c.error();
  return (*c)->Do(method, target, std::move(headers), std::move(body));
}

}  // namespace veltrano::httpx::testing
