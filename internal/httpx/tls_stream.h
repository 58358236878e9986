// The server side of a TLS connection over a Beast TCP stream, for the
// listener's connections only (internal to httpx).
//
// Why not Asio's own TLS stream: it moves ciphertext through a pair of 17 KB
// buffers, so every record costs one more copy, one more trip through the
// event loop and one send of its own. Here the records of one write are
// encrypted back to back into a buffer that each network thread shares, and
// go to the socket in one send; only what the socket cannot take at once is
// kept by the connection until it can. Reads wait with a small buffer of the
// connection's own (idle connections are the many) and take what else is
// there at once into one that each network thread shares. The TCP stream's
// deadlines apply to every wait, as before.
//
// One stream belongs to one network thread: its operations run there alone,
// one read and one write at a time, as Beast's HTTP functions use it.
#pragma once

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

namespace veltrano::httpx::detail {

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  TlsStream(next_layer_type tcp, SSL_CTX* ctx) : tcp_(std::move(tcp)), ssl_(SSL_new(ctx)) {
    if (!ssl_) return;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(Sink());
    if (!in || !out) {
      BIO_free(in);
      BIO_free(out);
      ssl_.reset();
      return;
    }
    // An empty memory buffer reads as "try again", not as the end.
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl_.get(), in, out);
    SSL_set_accept_state(ssl_.get());
    // Idle connections give their record buffers back.
    SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
  }
  TlsStream(TlsStream&&) = default;

  next_layer_type& next_layer() { return tcp_; }
  executor_type get_executor() { return tcp_.get_executor(); }
  SSL* native_handle() { return ssl_.get(); }

  // Runs the server handshake; `initial` are bytes already read from the
  // socket, all of which are taken (the handler receives their count).
  template <class Handler>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type,
                       boost::asio::const_buffer initial, Handler&& handler) {
    if (ssl_ && initial.size() > 0)
      BIO_write(SSL_get_rbio(ssl_.get()), initial.data(), static_cast<int>(initial.size()));
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        Op<boost::asio::mutable_buffer>{this, kHandshake, {}, initial.size(), 0}, handler, tcp_);
  }

  template <class MutableBufferSequence, class Handler>
  auto async_read_some(const MutableBufferSequence& buffers, Handler&& handler) {
    boost::asio::mutable_buffer first;
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      first = b;
      break;
    }
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        Op<boost::asio::mutable_buffer>{this, kRead, first}, handler, tcp_);
  }

  // Encrypts `buffers` (at most kBatch bytes of them) and sends as much as
  // the socket takes at once, without waiting: the plaintext bytes taken.
  // What the socket did not take stays with the stream (Pending) and goes
  // out first with the next async_write_some, which must follow, with the
  // rest of the reply or with nothing. For a reply that the socket usually
  // takes whole, whose write would otherwise end by a trip through the
  // event loop.
  template <class ConstBufferSequence>
  std::size_t WriteNow(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    if (!ssl_) {
      ec = boost::asio::error::invalid_argument;
      return 0;
    }
    const std::size_t n = Encrypt(buffers, ec);
    if (!ec) SendNow();
    return n;
  }
  bool Pending() const { return !pending_.empty(); }

  // Sends the TLS close alert as far as the socket takes it at once, after
  // anything still pending (for the end of a WebSocket; nothing waits).
  void CloseNotify() {
    if (!ssl_) return;
    if (!pending_.empty()) {
      Scratch().insert(0, pending_);
      pending_.clear();
    }
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
    SendNow();
  }

  template <class ConstBufferSequence, class Handler>
  auto async_write_some(const ConstBufferSequence& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        Op<ConstBufferSequence>{this, kWrite, buffers}, handler, tcp_);
  }

 private:
  enum Kind { kHandshake, kRead, kWrite };
  // The most plaintext one write encrypts before it sends.
  static constexpr std::size_t kBatch = 128 * 1024;
  static constexpr std::size_t kRecord = 16384;
  // What a connection waits with: a WebSocket message or a request's
  // header, as a rule, in one read.
  static constexpr std::size_t kWaitBuffer = 1024;
  // What one read takes at most once bytes are known to be there: a full
  // record and its overhead.
  static constexpr std::size_t kReadBuffer = 16 * 1024 + 512;
  // Past this much room, a drained input BIO is replaced by an empty one:
  // a memory BIO keeps the most it ever held.
  static constexpr std::size_t kInputKept = 2048;

  struct SSLFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };

  // Ciphertext waiting for the socket, shared by the connections of one
  // network thread: filled and sent in one go, never across a wait.
  static std::string& Scratch() {
    thread_local std::string s;
    return s;
  }

  // Bytes read at once after a wait, on their way into the input BIO.
  static char* Drain() {
    thread_local std::unique_ptr<char[]> b = std::make_unique<char[]>(kReadBuffer);
    return b.get();
  }

  // Takes what the socket holds beyond what a wait brought, without
  // waiting, up to one record's worth; a wait follows if that is not enough.
  void ReadNow() {
    boost::system::error_code ec;
    auto& sock = tcp_.socket();
    if (!sock.non_blocking()) sock.non_blocking(true, ec);
    if (ec) return;
    const std::size_t n = sock.read_some(boost::asio::buffer(Drain(), kReadBuffer), ec);
    if (n > 0) BIO_write(SSL_get_rbio(ssl_.get()), Drain(), static_cast<int>(n));
  }

  // The input BIO is empty here (OpenSSL asked for more): one that grew
  // large for a burst gives its room back before the connection waits.
  void TrimInput() {
    BIO* in = SSL_get_rbio(ssl_.get());
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(in, &mem);
    if (!mem || mem->max <= kInputKept || BIO_ctrl_pending(in) != 0) return;
    BIO* fresh = BIO_new(BIO_s_mem());
    if (!fresh) return;
    BIO_set_mem_eof_return(fresh, -1);
    SSL_set0_rbio(ssl_.get(), fresh);
  }

  // Plaintext gathered into one record, within one Encrypt.
  static std::string& Stage() {
    thread_local std::string s;
    return s;
  }

  // A BIO that appends what OpenSSL writes to the thread's scratch.
  static BIO_METHOD* Sink() {
    static BIO_METHOD* m = [] {
      BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "httpx sink");
      BIO_meth_set_write_ex(bm, [](BIO*, const char* data, size_t n, size_t* written) {
        Scratch().append(data, n);
        *written = n;
        return 1;
      });
      BIO_meth_set_ctrl(bm, [](BIO*, int cmd, long, void*) -> long {
        return cmd == BIO_CTRL_FLUSH ? 1 : 0;
      });
      BIO_meth_set_create(bm, [](BIO* b) {
        BIO_set_init(b, 1);
        return 1;
      });
      return bm;
    }();
    return m;
  }

  // The error of a failed OpenSSL call, as Asio's TLS stream reports it.
  static boost::system::error_code SSLError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return boost::asio::ssl::error::stream_truncated;
    return {static_cast<int>(e), boost::asio::error::get_ssl_category()};
  }

  // Encrypts up to kBatch bytes of `buffers` into the scratch, in records as
  // full as the bytes allow: a piece shorter than a record (a reply's header
  // block, a small body, a body's start after its header) is gathered with
  // what follows in a buffer of the thread's, so that a header never goes
  // in a record of its own and no reply needs its pieces joined in memory.
  template <class Buffers>
  std::size_t Encrypt(const Buffers& buffers, boost::system::error_code& ec) {
    SSL* ssl = ssl_.get();
    std::string& stage = Stage();
    stage.clear();
    auto seal = [&](const char* p, std::size_t n) {
      std::size_t w = 0;
      if (SSL_write_ex(ssl, p, n, &w) == 1 && w == n) return true;
      Scratch().clear();
      stage.clear();
      ec = SSLError();
      return false;
    };
    std::size_t done = 0;  // taken from the buffers: sealed, or gathered
    for (auto b : boost::beast::buffers_range_ref(buffers)) {
      const char* p = static_cast<const char*>(b.data());
      std::size_t left = b.size();
      while (left > 0 && done < kBatch) {
        std::size_t n = std::min({left, kRecord - stage.size(), kBatch - done});
        if (stage.empty() && n == std::min(kRecord, kBatch - done)) {
          if (!seal(p, n)) return done;
        } else {
          stage.append(p, n);
          if (stage.size() == kRecord && !seal(stage.data(), stage.size())) return done;
          if (stage.size() == kRecord) stage.clear();
        }
        p += n;
        left -= n;
        done += n;
      }
      if (done >= kBatch) break;
    }
    if (!stage.empty() && !seal(stage.data(), stage.size())) return done;
    stage.clear();
    return done;
  }

  // Sends what the scratch holds: at once as far as the socket takes it,
  // the rest from the connection's own buffer. True when all is out.
  bool SendNow() {
    std::string& s = Scratch();
    if (s.empty()) return true;
    boost::system::error_code ec;
    auto& sock = tcp_.socket();
    if (!sock.non_blocking()) sock.non_blocking(true, ec);
    std::size_t sent = 0;
    while (!ec && sent < s.size()) {
      const std::size_t n = sock.write_some(boost::asio::buffer(s.data() + sent, s.size() - sent), ec);
      sent += n;
    }
    if (sent < s.size()) pending_.assign(s, sent);
    s.clear();
    return pending_.empty();
  }

  template <class Buffers>
  struct Op {
    TlsStream* s;
    Kind kind;
    Buffers buffers;
    std::size_t used = 0;  // handshake: the initial bytes taken
    std::size_t done = 0;  // read or write: the plaintext bytes
    enum State { start, flushing, reading, sending, sendingThenEnd, ending } state = start;
    bool waited = false;
    boost::system::error_code result{};

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      switch (state) {
        case start:
          if (!s->ssl_) return finish(self, boost::asio::error::invalid_argument);
          // What an earlier WriteNow left goes out before anything new.
          if (kind == kWrite && s->Pending()) return waitSending(self, flushing);
          if (kind == kWrite) return write(self);
          return step(self);
        case flushing:
          s->pending_.clear();
          s->pending_.shrink_to_fit();
          if (ec) return finish(self, ec);
          return write(self);
        case reading:
          if (ec == boost::asio::error::eof)
            return finish(self, boost::asio::ssl::error::stream_truncated);
          if (ec) return finish(self, ec);
          BIO_write(SSL_get_rbio(s->ssl_.get()), s->in_.get(), static_cast<int>(n));
          // A full small buffer: more is likely there already.
          if (n == kWaitBuffer) s->ReadNow();
          return step(self);
        case sending:
        case sendingThenEnd:
          s->pending_.clear();
          s->pending_.shrink_to_fit();
          if (ec) return finish(self, ec);
          if (state == sendingThenEnd || kind == kWrite) return finish(self, result);
          return step(self);
        case ending:
          return self.complete(result, kind == kHandshake ? used : done);
      }
    }

    // Handshake or read: as far as the bytes at hand go, then wait for more.
    template <class Self>
    void step(Self& self) {
      if constexpr (std::is_same_v<Buffers, boost::asio::mutable_buffer>) stepIn(self);
    }

    template <class Self>
    void stepIn(Self& self) {
      SSL* ssl = s->ssl_.get();
      int rc = 0;
      std::size_t got = 0;
      if (kind == kHandshake) {
        rc = SSL_do_handshake(ssl);
      } else if (buffers.size() == 0) {
        return finish(self, {});
      } else {
        rc = SSL_read_ex(ssl, buffers.data(), buffers.size(), &got);
      }
      if (rc == 1) {
        done = got;
        // What OpenSSL wrote on the way (the handshake's last flight, its
        // session tickets) goes out before the caller goes on.
        return sendThenEnd(self, {});
      }
      const int err = SSL_get_error(ssl, rc);
      if (err == SSL_ERROR_WANT_READ) {
        if (!s->SendNow()) return waitSending(self, sending);
        state = reading;
        waited = true;
        s->TrimInput();
        if (!s->in_) s->in_ = std::make_unique<char[]>(kWaitBuffer);
        return s->tcp_.async_read_some(boost::asio::buffer(s->in_.get(), kWaitBuffer),
                                       std::move(self));
      }
      if (err == SSL_ERROR_ZERO_RETURN) return sendThenEnd(self, boost::asio::error::eof);
      // A failure: the alert OpenSSL wrote goes to the peer, then the error.
      return sendThenEnd(self, SSLError());
    }

    template <class Self>
    void write(Self& self) {
      boost::system::error_code ec;
      done = s->Encrypt(buffers, ec);
      if (ec) return finish(self, ec);
      if (!s->SendNow()) return waitSending(self, sending);
      return finish(self, {});
    }

    template <class Self>
    void sendThenEnd(Self& self, boost::system::error_code ec) {
      result = ec;
      if (!s->SendNow()) return waitSending(self, sendingThenEnd);
      return finish(self, ec);
    }

    template <class Self>
    void waitSending(Self& self, State next) {
      state = next;
      waited = true;
      boost::asio::async_write(s->tcp_, boost::asio::buffer(s->pending_), std::move(self));
    }

    // The handler never runs inside the call that started the operation:
    // without a wait on the way, the completion goes through the executor.
    template <class Self>
    void finish(Self& self, boost::system::error_code ec) {
      result = ec;
      state = ending;
      if (waited) return self.complete(result, kind == kHandshake ? used : done);
      boost::asio::post(s->tcp_.get_executor(), std::move(self));
    }
  };

  next_layer_type tcp_;
  std::unique_ptr<SSL, SSLFree> ssl_;
  std::unique_ptr<char[]> in_;
  std::string pending_;
};

// The end of a WebSocket over this stream (found by Beast's websocket
// stream through argument lookup): the close alert goes out, without
// waiting for the peer's, and the TCP connection is closed.
inline void teardown(boost::beast::role_type, TlsStream& s, boost::system::error_code& ec) {
  s.CloseNotify();
  s.next_layer().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  s.next_layer().socket().close(ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, TlsStream& s, TeardownHandler&& handler) {
  boost::system::error_code ec;
  teardown(role, s, ec);
  boost::asio::post(s.get_executor(),
                    [h = std::forward<TeardownHandler>(handler), ec]() mutable { h(ec); });
}

}  // namespace veltrano::httpx::detail
