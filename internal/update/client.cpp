/*
 * Fetches an address with GET over verified TLS and hands the reply back as a body stream. Get
 * parses the address and calls Exchange for each hop; Exchange opens a fresh connection, sends the
 * request and reads the header, and the redirect rules decide whether to go round again. The last
 * hop's Impl moves into the Reply, whose Read pulls the body from that same connection. Network
 * steps go through Impl::run, which makes an asynchronous operation blocking under the deadline
 * and context that Impl carries.
 */
#include "internal/update/client.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <limits>

#include "internal/base/ascii.h"
#include "internal/tlsutil/ciphers.h"
#include "internal/update/roots.h"

namespace veltrano::update {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Expects the bare form that ParseURL stores: "::1" parses here, "[::1]" would not.
bool IsIP(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Takes the oldest entry of this thread's OpenSSL error queue and empties the rest, so that a
// later call is not blamed for it.
std::string OpenSSLError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

Result<URL> ParseURL(std::string_view s) {
  const auto colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0)
    return Errorf("invalid address \"{}\": no scheme", s);
  URL u;
  u.Scheme = ascii::Lower(s.substr(0, colon));
  if (u.Scheme != "https" && u.Scheme != "http")
    return Errorf("unsupported protocol scheme \"{}\"", u.Scheme);
  std::string_view rest = s.substr(colon + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  u.Target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (u.Target.front() == '?') u.Target.insert(u.Target.begin(), '/');
  if (authority.find('@') != std::string_view::npos)
    return Errorf("invalid address \"{}\": user information is not allowed", s);
  std::string_view host = authority, port;
  // Brackets are handled first because an IPv6 address has colons of its own; only what follows
  // "]" can be a port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Errorf("invalid address \"{}\": bad host", s);
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Errorf("invalid address \"{}\": bad port", s);
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return Errorf("invalid address \"{}\": no host", s);
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '\\')
      return Errorf("invalid address \"{}\": bad host", s);
  }
  u.Host = ascii::Lower(host);
  if (!port.empty()) {
    // The order matters: std::stoi throws on text without digits and on numbers too large for an
    // int, so length and digits are checked before it runs.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(port)) > 65535 || std::stoi(std::string(port)) == 0)
      return Errorf("invalid address \"{}\": bad port", s);
    u.Port = std::string(port);
    u.DefaultPort = false;
  } else {
    u.Port = u.Scheme == "https" ? "443" : "80";
  }
  return u;
}

Result<URL> ResolveURL(const URL& base, std::string_view ref) {
  if (ref.find("://") != std::string_view::npos) return ParseURL(ref);
  if (ref.starts_with("//")) return ParseURL(base.Scheme + ":" + std::string(ref));
  URL u = base;
  if (ref.starts_with('/')) {
    u.Target = std::string(ref);
  } else {
    // Relative to the base's folder; enough for the redirects servers send.
    std::string dir = base.Target.substr(0, base.Target.find('?'));
    // Keeps everything up to the last slash: base "/a/b.zip?v=1" with ref "c.zip" gives "/a/" and
    // then "/a/c.zip".
    dir = dir.substr(0, dir.rfind('/') + 1);
    u.Target = dir + std::string(ref);
  }
  if (auto hash = u.Target.find('#'); hash != std::string::npos) u.Target.resize(hash);
  return u;
}

std::string FormatURL(const URL& u) {
  const std::string host = u.Host.find(':') != std::string::npos ? "[" + u.Host + "]" : u.Host;
  if (u.DefaultPort) return fmt::format("{}://{}{}", u.Scheme, host, u.Target);
  return fmt::format("{}://{}:{}{}", u.Scheme, host, u.Port, u.Target);
}

// The state of one connection, on the heap so that it can pass from Exchange to a Reply while its
// parts stay in place. io is declared before stream because members are destroyed in reverse order
// and the socket must go before its I/O context.
struct Reply::Impl {
  Impl(Context c, Clock::time_point d, std::string addr)
      : ctx(std::move(c)), deadline(d), address(std::move(addr)) {}

  Context ctx;
  Clock::time_point deadline;
  std::string address;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::unique_ptr<asio::ssl::stream<tcp::socket>> stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;

  // Runs one asynchronous operation to its end, the time limit or the
  // context's end, whichever comes first; the last two close the connection.
  template <typename Start>
  veltrano::Status run(std::string_view what, Start start) {
    // The handler below refers to these two locals, so it must not run once this call has
    // returned.
    bool finished = false;
    boost::system::error_code result;
    // An I/O context that ran out of work in an earlier step stays stopped, and would run nothing
    // more without this.
    io.restart();
    start([&](boost::system::error_code ec, auto&&...) {
      result = ec;
      finished = true;
    });
    while (!finished) {
      std::optional<Error> cut;
      if (veltrano::Status err = ctx.Err(); !err.ok()) {
        cut = err.error();
      } else if (Clock::now() >= deadline) {
        cut = Error("time limit exceeded");
      }
      if (cut) {
        // The connection is of no further use; what is still pending is
        // dropped with the I/O context.
        boost::system::error_code ignored;
        stream->lowest_layer().close(ignored);
        io.stop();
        return Errorf("GET {}: {} while {}", address, cut->message(), what);
      }
      const auto left = deadline - Clock::now();
      // Waits in short slices so that the loop comes back to look at ctx. With 30 s left a slice
      // is 50 ms, with 20 ms left it is 20 ms; the 1 ms floor also covers a deadline that passed
      // since the check above.
      io.run_one_for(std::clamp<Clock::duration>(left, std::chrono::milliseconds(1),
                                                 std::chrono::milliseconds(50)));
    }
    if (result) return Errorf("GET {}: {}", address, describe(result));
    return OK();
  }

  std::string describe(const boost::system::error_code& ec) {
    // The TLS error itself says little more than that verification failed; the verify result names
    // the cause, such as an expired certificate.
    if (ec.category() == asio::error::get_ssl_category() && stream) {
      const long v = SSL_get_verify_result(stream->native_handle());
      if (v != X509_V_OK) return fmt::format("certificate: {}", X509_verify_cert_error_string(v));
    }
    return ec.message();
  }
};

Reply::Reply(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Reply::~Reply() {
  if (impl_ && impl_->stream) {
    boost::system::error_code ignored;
    impl_->stream->lowest_layer().close(ignored);
  }
}

int Reply::Status() const { return impl_->parser.get().result_int(); }

const std::string& Reply::Address() const { return impl_->address; }

// Returns as soon as one pass yields body bytes, so a count below n does not mean the end. The
// loop goes on when a pass brings none, for example when it took in only chunk framing. 0 means
// that the parser is done or that n was 0.
Result<std::size_t> Reply::Read(char* buf, std::size_t n) {
  Impl& c = *impl_;
  if (n == 0) return std::size_t{0};
  while (!c.parser.is_done()) {
    c.parser.get().body().data = buf;
    c.parser.get().body().size = n;
    bool needBuffer = false;
    veltrano::Status s = c.run("reading the body", [&](auto handler) {
      http::async_read_some(*c.stream, c.buffer, c.parser,
                            [&needBuffer, handler](boost::system::error_code ec, std::size_t k) {
                              // The caller's buffer is full, which is a success here: the next
                              // Read supplies new space.
                              if (ec == http::error::need_buffer) {
                                needBuffer = true;
                                ec = {};
                              }
                              handler(ec, k);
                            });
    });
    VT_TRY(s);
    // The parser lowers size to the space left over: with n 4096 and size 1096 after the pass,
    // 3000 bytes arrived.
    const std::size_t got = n - c.parser.get().body().size;
    if (got > 0) return got;
    (void)needBuffer;
  }
  return std::size_t{0};
}

namespace {

// One connection and request: the reply with its header read.
Result<std::unique_ptr<Reply::Impl>> Exchange(const HTTPSClient& client, const Context& ctx,
                                              Clock::time_point deadline, const URL& u,
                                              const HeaderList& headers) {
  auto c = std::make_unique<Reply::Impl>(ctx, deadline, FormatURL(u));
  // ParseURL also accepts http, so the first address is held to https here; Get checks redirect
  // targets before they come this far.
  if (u.Scheme != "https") return Errorf("GET {}: only https addresses are fetched", c->address);

  SSL_CTX* raw = c->tls.native_handle();
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(raw, tlsutil::kTLS12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(raw, tlsutil::kTLS13Suites) != 1)
    return Errorf("GET {}: cannot choose the cipher suites", c->address);
  if (Status s = LoadSystemRoots(SSL_CTX_get_cert_store(raw)); !s.ok())
    return s.error().Wrap("trust store: ");
  if (!client.ExtraRoots.empty()) {
    BIO* bio =
        BIO_new_mem_buf(client.ExtraRoots.data(), static_cast<int>(client.ExtraRoots.size()));
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      // The store takes its own reference, so cert is freed whether or not it was added.
      if (X509_STORE_add_cert(SSL_CTX_get_cert_store(raw), cert) == 1) ++added;
      X509_free(cert);
    }
    BIO_free(bio);
    // The loop above ends on a PEM error even when it read every certificate; left in the queue,
    // that error could be taken for a failure of the TLS calls below.
    ERR_clear_error();
    if (added == 0) return Error("extra authority: no certificate in the PEM text");
  }
  // Without this an OpenSSL client completes the handshake even when verification fails.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);

  c->stream = std::make_unique<asio::ssl::stream<tcp::socket>>(c->io, c->tls);
  SSL* ssl = c->stream->native_handle();
  // An address is matched against the certificate's IP entries. A name is set twice: as SNI, which
  // does not allow addresses, so that the server can pick its certificate, and as the name that
  // certificate must cover.
  if (IsIP(u.Host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), u.Host.c_str()) != 1)
      return Errorf("GET {}: {}", c->address, OpenSSLError());
  } else {
    if (SSL_set_tlsext_host_name(ssl, u.Host.c_str()) != 1 ||
        SSL_set1_host(ssl, u.Host.c_str()) != 1)
      return Errorf("GET {}: {}", c->address, OpenSSLError());
  }

  tcp::resolver resolver(c->io);
  tcp::resolver::results_type endpoints;
  VT_TRY(c->run("looking up the host", [&](auto handler) {
    resolver.async_resolve(
        u.Host, u.Port,
        [&endpoints, handler](boost::system::error_code ec, tcp::resolver::results_type r) {
          endpoints = std::move(r);
          handler(ec);
        });
  }));
  VT_TRY(c->run("connecting", [&](auto handler) {
    asio::async_connect(
        c->stream->lowest_layer(), endpoints,
        [handler](boost::system::error_code ec, const tcp::endpoint&) { handler(ec); });
  }));
  VT_TRY(c->run("doing the TLS handshake", [&](auto handler) {
    c->stream->async_handshake(asio::ssl::stream_base::client, handler);
  }));

  http::request<http::empty_body> req{http::verb::get, u.Target, 11};
  std::string host = u.Host.find(':') != std::string::npos ? "[" + u.Host + "]" : u.Host;
  if (!u.DefaultPort) host += ":" + u.Port;
  req.set(http::field::host, host);
  req.set(http::field::connection, "close");
  for (const auto& [k, v] : headers) req.set(k, v);
  VT_TRY(c->run("sending the request",
                [&](auto handler) { http::async_write(*c->stream, req, handler); }));

  c->parser.header_limit(65536);
  // Beast limits the size of a response body by default, which would make a large download fail.
  c->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  VT_TRY(c->run("awaiting the reply", [&](auto handler) {
    http::async_read_header(*c->stream, c->buffer, c->parser, handler);
  }));
  return c;
}

}  // namespace

Result<std::unique_ptr<Reply>> HTTPSClient::Get(const Context& ctx, std::string_view address,
                                                const HeaderList& headers) const {
  VT_ASSIGN_OR_RETURN(URL u, ParseURL(address));
  // Set once, outside the loop, and handed to each hop: if the first of two hops takes 20 s of a
  // 30 s limit, the second and the body reads share the remaining 10 s.
  const Clock::time_point deadline = Clock::now() + Timeout;
  for (int redirects = 0;; ++redirects) {
    VT_ASSIGN_OR_RETURN(std::unique_ptr<Reply::Impl> c, Exchange(*this, ctx, deadline, u, headers));
    const int status = c->parser.get().result_int();
    const auto location = c->parser.get().find(http::field::location);
    // A redirect status without a Location has nowhere to lead, so it goes to the caller as an
    // ordinary reply.
    if (!IsRedirect(status) || location == c->parser.get().end())
      return std::make_unique<Reply>(std::move(c));
    // With MaxRedirects at 10 there are at most 11 requests: a redirect in the eleventh reply is
    // the error. With 0 the first redirect already fails.
    if (redirects >= MaxRedirects)
      return Errorf("GET {}: stopped after {} redirects", c->address, MaxRedirects);
    Result<URL> next = ResolveURL(u, std::string_view(location->value()));
    if (!next.ok()) return next.error().Wrap(fmt::format("GET {}: redirect: ", c->address));
    if (next->Scheme != "https")
      return Errorf("GET {}: redirect to {} refused: not https", c->address, FormatURL(*next));
    // Sees the resolved address, not the raw Location, and runs before any connection to it is
    // made.
    if (CheckRedirect) {
      if (Status s = CheckRedirect(*next); !s.ok())
        return s.error().Wrap(
            fmt::format("GET {}: redirect to {} refused: ", c->address, FormatURL(*next)));
    }
    u = std::move(*next);
  }
}

}  // namespace veltrano::update
