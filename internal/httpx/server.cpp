#include "internal/httpx/server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/base/memory.h"
#include "internal/httpx/head.h"
#include "internal/httpx/server_state.h"
#include "internal/httpx/tls_stream.h"
#include "internal/httpx/websocket_conn.h"

namespace veltrano::httpx {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// One I/O context per network thread, each run by that thread alone: a
// connection lives on one of them for good, so its handlers never race and
// need no strand, and the threads never wake each other for I/O.
struct Runtime::Impl {
  std::vector<std::unique_ptr<net::io_context>> ios;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> io_threads;
  std::atomic<std::size_t> next{0};
  net::thread_pool handlers;

  // Connections open across every server of this runtime, and the most and
  // fewest there were since memory was last given back.
  std::mutex conns_mu;
  std::size_t conns_open = 0;
  std::size_t conns_peak = 0;
  std::size_t conns_low = 0;
  std::optional<net::steady_timer> trim_timer;

  Impl(int io_count, int handler_count) : handlers(static_cast<std::size_t>(handler_count)) {
    for (int i = 0; i < io_count; ++i) {
      ios.push_back(std::make_unique<net::io_context>(1));
      work.push_back(net::make_work_guard(*ios.back()));
    }
    trim_timer.emplace(*ios.front());
    for (auto& io : ios) io_threads.emplace_back([&io = *io] { io.run(); });
  }
  ~Impl() {
    handlers.join();
    work.clear();
    for (auto& io : ios) io->stop();
    for (auto& t : io_threads) t.join();
  }

  // Where listeners accept and keep their timers.
  net::io_context& first() { return *ios.front(); }
  // Where the next connection lives, in turn.
  net::io_context& take() { return *ios[next.fetch_add(1) % ios.size()]; }

  void Opened() {
    std::lock_guard lk(conns_mu);
    conns_peak = std::max(conns_peak, ++conns_open);
    Settle();
  }

  void Closed() {
    std::lock_guard lk(conns_mu);
    --conns_open;
    conns_low = std::min(conns_low, conns_open);
    Settle();
  }

  // glibc keeps the memory that a burst of connections leaves free in its
  // heaps (shared by every thread) for good unless asked: what closed
  // connections held, and what the handshakes of new ones used for a moment
  // between the pieces that stay (tens of KB each, as much again as a
  // connection keeps). So once the open connections have moved well away
  // from where they were when memory was last given back, either way, and a
  // moment has passed without another open or close, the heaps are trimmed.
  // Each open and close moves the moment on. A house of phones coming or
  // leaving is a few dozen connections: 16 are enough.
  bool Moved() const {
    return conns_peak - conns_open >= kTrimAfter || conns_open - conns_low >= kTrimAfter;
  }

  void Settle() {
#if defined(__linux__) && defined(__GLIBC__)
    if (!Moved()) return;
    trim_timer->expires_after(kTrimDelay);
    trim_timer->async_wait([this](beast::error_code ec) {
      if (ec) return;
      {
        std::lock_guard lk(conns_mu);
        if (!Moved()) return;
        conns_peak = conns_low = conns_open;
      }
      net::post(handlers, [] { GiveBackMemory(); });
    });
#endif
  }

  static constexpr std::size_t kTrimAfter = 16;
  static constexpr auto kTrimDelay = std::chrono::seconds(1);
};

Runtime::Runtime(int io_threads, int handler_threads)
    : impl_(std::make_unique<Impl>(std::max(1, io_threads), std::max(1, handler_threads))) {}
Runtime::~Runtime() = default;

void Server::State::Register(ConnBase* c, std::weak_ptr<ConnBase> w) {
  {
    std::lock_guard lk(mu);
    conns.emplace(c, std::move(w));
  }
  rt->Opened();
}

void Server::State::Unregister(ConnBase* c) {
  // Before the erase, after which Close may return and the runtime go.
  rt->Closed();
  {
    std::lock_guard lk(mu);
    conns.erase(c);
    if (auto at = idle_at.find(c); at != idle_at.end()) {
      idle.erase(at->second);
      idle_at.erase(at);
    }
    if (auto it = peers.find(c->peer); c->counted && it != peers.end() && --it->second == 0)
      peers.erase(it);
    if (admitted > 0) --admitted;
  }
  cv.notify_all();
}

std::vector<std::shared_ptr<ConnBase>> Server::State::Snapshot() {
  std::lock_guard lk(mu);
  std::vector<std::shared_ptr<ConnBase>> out;
  for (auto& [_, w] : conns)
    if (auto s = w.lock()) out.push_back(std::move(s));
  return out;
}

namespace {

// Bytes of the listener's body room held for one request, given back when
// the request's body is gone.
struct roomHold {
  std::shared_ptr<Server::State> st;
  std::string owner;
  std::size_t bytes = 0;
  ~roomHold() { st->GiveRoom(owner, bytes, this, true); }
};

// A reply on its way out: its header block, its body's bytes and whatever
// keeps those alive until the write is done.
struct Outgoing {
  std::string head;
  std::string owned;
  std::shared_ptr<const void> owner;
  std::string_view body;
  // The header and the body as one sequence. (Asio's write of exactly two
  // buffers hands the stream an empty first one once the header is out,
  // which some streams take for the end: hence the concatenation.)
  auto Buffers() const {
    return beast::buffers_cat(net::buffer(head), net::buffer(body.data(), body.size()));
  }
};

// Beast's string body without its reserve of the announced length up front:
// a peer that announces 512 KiB and sends ten bytes costs ten bytes.
struct growingBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& v) { return v.size(); }
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& b) : body_(b) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      for (auto b : beast::buffers_range_ref(buffers))
        body_.append(static_cast<const char*>(b.data()), b.size());
      ec = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

template <class Stream>
class Conn : public ConnBase, public std::enable_shared_from_this<Conn<Stream>> {
 public:
  Conn(std::shared_ptr<Server::State> st, Stream stream, std::string remote, std::string peer)
      : ConnBase(std::move(peer)),
        st_(std::move(st)),
        stream_(std::move(stream)),
        remote_(std::move(remote)) {}

  ~Conn() override {
    if (waiting_) st_->CancelWait(this);
    hold_.reset();
    st_->Unregister(this);
  }

  void Run() {
    accepted_ = SteadyClock::now();
    since.store(SteadyNanos(), std::memory_order_relaxed);
    Tcp().expires_after(st_->limits.header_timeout);
    if constexpr (kTLS) {
      Sniff();
    } else {
      AwaitRequest(true);
    }
  }

  void BeginShutdown() override {
    net::post(Executor(), [self = this->shared_from_this()] {
      self->stopping_ = true;
      if (self->ws_stop_) return self->ws_stop_();
      if (self->idle_) self->Tcp().cancel();
    });
  }

  void Evict() override {
    net::post(Executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->Drop();
    });
  }

  void Cut() override {
    net::post(Executor(), [self = this->shared_from_this()] {
      self->cut_ = true;
      if (auto later = std::exchange(self->later_, {}).lock()) later->Abandon();
      beast::error_code ec;
      self->Tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
      self->Tcp().close();
      if (self->room_timer_) self->room_timer_->cancel();
    });
  }

 private:
  static constexpr bool kTLS = !std::is_same_v<Stream, beast::tcp_stream>;
  using Parser = http::request_parser<growingBody>;
  // Beast reads at most this much at a time.
  static constexpr std::size_t kBodyPiece = 65536;
  // What a reply's status line and header fields take, as a rule.
  static constexpr std::size_t kHeadRoom = 1024;

  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(stream_); }
  auto Executor() { return Tcp().get_executor(); }

  // The first bytes tell a TLS handshake (a record of type 22) from plain
  // HTTP sent to this port by mistake.
  void Sniff() {
    Tcp().async_read_some(buf_.prepare(4096),
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) return self->Drop();
                            self->buf_.commit(n);
                            self->Handshake();
                          });
  }

  // Starts TLS from the bytes already read.
  void Handshake() {
    if (*static_cast<const unsigned char*>(buf_.data().data()) != 0x16) return NotTLS();
    stream_.async_handshake(
        net::ssl::stream_base::server, buf_.data(),
        // The default argument satisfies Beast 1.81, which checks this
        // handler against the signature of the handshake without buffers.
        [self = this->shared_from_this()](beast::error_code ec, std::size_t used = 0) {
          self->buf_.consume(used);
          if (ec) {
            self->NoteAlert(ec);
            return self->Drop();
          }
          self->AwaitRequest(true);
        });
  }

  // A handshake the peer ended with an alert: OpenSSL reports the alert's
  // number offset by SSL_AD_REASON_OFFSET.
  void NoteAlert(const beast::error_code& ec) {
    if (!st_->on_tls_alert || ec.category() != net::error::get_ssl_category()) return;
    const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
    if (reason > SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256)
      st_->on_tls_alert(remote_, reason - SSL_AD_REASON_OFFSET);
  }

  void AwaitRequest(bool first) {
    if (stopping_ && !first) return Linger();
    if (first || buf_.size() > 0) {
      start_ = first ? accepted_ : SteadyClock::now();
      return ReadHeader();
    }
    // Wait for the first bytes of the next request without a deadline of
    // the request itself. Meanwhile the connection keeps no request and only
    // a small buffer: idle connections are the ones that come in thousands.
    idle_ = true;
    listed_ = st_->SetIdle(this, true);
    parser_.reset();
    buf_.shrink_to_fit();
    Tcp().expires_after(st_->limits.idle_timeout);
    stream_.async_read_some(buf_.prepare(1024),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->idle_ = false;
                              if (std::exchange(self->listed_, false))
                                self->st_->SetIdle(self.get(), false);
                              if (ec) return self->Drop();
                              self->buf_.commit(n);
                              self->start_ = SteadyClock::now();
                              if (self->stopping_) return self->Linger();
                              self->ReadHeader(true);
                            });
  }

  // `fresh`: called from the completion of a read, with the bytes just read.
  void ReadHeader(bool fresh = false) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(st_->limits.max_header_bytes));
    parser_->body_limit(boost::none);
    body_failed_ = false;
    head_ = false;
    Tcp().expires_at(start_ + st_->limits.header_timeout);
    if (fresh) {
      // The bytes a kept-alive connection's read brings usually hold the
      // whole header: parsed here, instead of through async_read_header,
      // which would finish by a trip through the event loop for the same
      // answer. Only a fresh read's bytes: a parse of bytes left over from
      // the last request (a pipelining peer) would run the next request
      // inside this one's call.
      beast::error_code ec;
      buf_.consume(parser_->put(buf_.data(), ec));
      if (ec != http::error::need_more) return OnHeader(ec);
    }
    http::async_read_header(stream_, buf_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->OnHeader(ec);
                            });
  }

  // The peer went away or ran out of time: nothing to answer.
  static bool Gone(beast::error_code ec) {
    return ec == http::error::end_of_stream || ec == beast::error::timeout ||
           ec == net::error::operation_aborted || ec == net::error::eof ||
           ec == net::error::connection_reset || ec == net::ssl::error::stream_truncated;
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Refuse(431, "Request Header Fields Too Large");
    if (Gone(ec)) return Drop();
    if (ec) return Refuse(400, "Bad Request");
    auto& msg = parser_->get();
    auto req = std::make_shared<Request>();
    if (auto refused = RequestFromHead(msg, remote_, *req))
      return Refuse(refused->status, refused->text);
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == http::verb::head;
    const bool done = parser_->is_done();
    // Whether the request carries credentials, asked only where it matters.
    bool creds = false;
    if (st_->credentials && (!done || (st_->cap_strangers_only && !trusted_)))
      creds = st_->credentials(*req);
    if (creds && st_->cap_strangers_only && !trusted_) {
      trusted_ = true;
      st_->Trusted(this);
    }
    if (done) return Dispatch(std::move(req), std::move(msg.body()), false);
    ReadBody(std::move(req), creds);
  }

  // Reads the whole body here, under the request's deadline and the
  // listener's body limit, so that a handler thread is taken only once there
  // is work for it: a peer that never sends its body costs a socket, not a
  // thread. A request without credentials gets the small limit. A body past
  // its limit is left unread; the handler learns of it from ReadBody, and
  // the connection closes after the reply.
  void ReadBody(std::shared_ptr<Request> req, bool creds) {
    std::size_t limit = st_->limits.max_body_bytes;
    const bool known = !st_->credentials || creds;
    if (!known) limit = std::min(limit, st_->limits.anonymous_body_bytes);
    const auto cl = parser_->content_length();
    if (cl && *cl > limit) return TooLarge(std::move(req));
    parser_->body_limit(limit);
    small_ = cl && *cl <= st_->limits.anonymous_body_bytes;
    // The body room is shared out by device where the request names one,
    // else by the peer's address.
    owner_.clear();
    if (known && st_->owner) owner_ = st_->owner(*req);
    owner_ = owner_.empty() ? "ip " + peer : "id " + owner_;
    ReadBodySome(std::move(req));
  }

  // One piece of the body at a time, each read only once the listener's
  // body room has space for what it may bring.
  void ReadBodySome(std::shared_ptr<Request> req) {
    const std::size_t have = parser_->get().body().size();
    std::size_t next = kBodyPiece;
    if (const auto cl = parser_->content_length())
      next = static_cast<std::size_t>(
          std::min<std::uint64_t>(next, *cl - std::min<std::uint64_t>(*cl, have)));
    const std::size_t want = have + buf_.size() + next;
    const std::size_t held = hold_ ? hold_->bytes : 0;
    if (want > held && !TakeRoom(want - held, req)) return;
    // The request's deadline, or sooner when the body stops coming: each
    // read that brings bytes moves the stall's deadline on.
    auto deadline = start_ + st_->limits.request_timeout;
    if (st_->limits.body_stall_timeout.count() > 0)
      deadline = std::min(deadline, SteadyClock::now() + st_->limits.body_stall_timeout);
    Tcp().expires_at(deadline);
    http::async_read_some(
        stream_, buf_, *parser_,
        [self = this->shared_from_this(), req](beast::error_code ec, std::size_t) {
          if (ec == http::error::body_limit) return self->TooLarge(req);
          if (Gone(ec) || ec == http::error::partial_message) return self->Drop();
          if (ec) return self->Refuse(400, "Bad Request: malformed body");
          if (!self->parser_->is_done()) return self->ReadBodySome(req);
          self->Dispatch(req, std::move(self->parser_->get().body()), true);
        });
  }

  // Takes `bytes` more of the body room for this request, or waits for it
  // (false) until the request's deadline, reading nothing meanwhile.
  bool TakeRoom(std::size_t bytes, const std::shared_ptr<Request>& req) {
    if (!hold_) {
      hold_ = std::make_shared<roomHold>();
      hold_->st = st_;
      hold_->owner = owner_;
    }
    std::weak_ptr<Conn> weak = this->shared_from_this();
    // The hold is named weakly: a waiter dropped under the room's lock must
    // not end it there.
    std::weak_ptr<roomHold> hold = hold_;
    auto wake = [weak, st = st_, hold, owner = hold_->owner, body = hold_.get(), bytes] {
      auto self = weak.lock();
      if (!self) return st->GiveRoom(owner, bytes, body, hold.expired());
      net::post(self->Executor(), [self, hold, owner, body, bytes] {
        self->OnRoom(hold.lock(), owner, body, bytes);
      });
    };
    if (st_->TakeRoom(this, hold_->owner, bytes, hold_.get(), small_, std::move(wake))) {
      hold_->bytes += bytes;
      return true;
    }
    waiting_ = true;
    waiting_req_ = req;
    if (!room_timer_) room_timer_.emplace(Executor());
    room_timer_->expires_at(start_ + st_->limits.request_timeout);
    room_timer_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
      // Cancelled: room came, or the connection is being cut.
      if (ec == net::error::operation_aborted || !self->waiting_) return;
      self->waiting_ = false;
      self->waiting_req_.reset();
      self->st_->CancelWait(self.get());
      self->Drop();
    });
    return false;
  }

  void OnRoom(const std::shared_ptr<roomHold>& hold, const std::string& owner, const void* body,
              std::size_t bytes) {
    if (!waiting_ || !hold || hold != hold_) return st_->GiveRoom(owner, bytes, body, !hold);
    waiting_ = false;
    hold_->bytes += bytes;
    room_timer_->cancel();
    ReadBodySome(std::move(waiting_req_));
  }

  void TooLarge(std::shared_ptr<Request> req) {
    body_failed_ = true;
    hold_.reset();
    Dispatch(std::move(req), BodyTooLarge(), true);
  }

  // Runs the handler with the body in hand: on this thread when the
  // listener calls the request quick, else on a handler thread.
  // The body's room goes with the request and is given back when the
  // request is gone.
  void Dispatch(std::shared_ptr<Request> req, Result<std::string> body, bool had_body) {
    since.store(SteadyNanos(), std::memory_order_relaxed);
    busy.store(true, std::memory_order_relaxed);
    // A request without a body reads as empty without a reader of its own.
    if (had_body || hold_ || !body.ok() || !body->empty())
      req->SetBodyReader([body = std::move(body), hold = std::move(hold_)](
                             std::optional<std::size_t> limit) mutable -> Result<std::string> {
        if (body.ok() && limit && body->size() > *limit) return BodyTooLarge();
        return std::move(body);
      });
    if (!had_body && st_->quick && st_->quick(*req)) {
      Response res;
      Handle(*req, res);
      if (res.Deferred()) return AwaitLater(res.Deferred());
      return Send(res);
    }
    net::post(st_->rt->handlers, [self = this->shared_from_this(), req] {
      auto res = std::make_shared<Response>();
      self->Handle(*req, *res);
      if (auto later = res->Deferred()) {
        return net::post(self->Executor(), [self, later] { self->AwaitLater(later); });
      }
      net::post(self->Executor(), [self, res] { self->Send(*res); });
    });
  }

  // A deferred reply: the connection reads nothing more and holds no thread
  // until it is answered; the answer is posted back to this connection's
  // thread. A cut connection abandons it, so that nothing is posted to a
  // runtime that may be gone by the time the work ends.
  void AwaitLater(std::shared_ptr<Later> later) {
    if (cut_) return later->Abandon();
    later_ = later;
    later->OnAnswer([self = this->shared_from_this()](Response r) {
      auto res = std::make_shared<Response>(std::move(r));
      net::post(self->Executor(), [self, res] {
        self->later_.reset();
        if (self->cut_) return;
        self->Send(*res);
      });
    });
  }

  void Handle(Request& req, Response& res) {
    Prime(res);
    try {
      st_->handler(req, res);
    } catch (const std::exception&) {
      res = Response();
      Prime(res);
      PlainText(res, 500, "Internal Server Error");
    }
  }

  // Gives a reply the header fields that every reply of the listener carries.
  void Prime(Response& res) {
    if (st_->headers) st_->headers(res.Header());
  }

  std::shared_ptr<Outgoing> ToReply(Response& r, bool keep) {
    auto out = std::make_shared<Outgoing>();
    const int status = r.Status();
    // No body and no length for the statuses that may not have one.
    const bool bodiless = (status >= 100 && status < 200) || status == 204 || status == 304;
    std::size_t length = 0;
    if (head_) {
      length = r.Bytes().size();
    } else if (!bodiless) {
      out->body = r.TakeBody(out->owned, out->owner);
      length = out->body.size();
    }
    out->head.reserve(kHeadRoom);
    FormatHead(out->head, status, r.Header(), keep, (head_ || !bodiless) ? &length : nullptr);
    return out;
  }

  void Send(Response& r) {
    if (r.Upgrade()) return TakeOver(r.Upgrade());
    bool keep = keep_alive_ && !stopping_ && !body_failed_ && parser_->is_done();
    Write(ToReply(r, keep), keep);
  }

  // Hands the connection to a WebSocket session for good; it stays
  // registered, and counted, until the WebSocket is over.
  void TakeOver(std::shared_ptr<WebSocketSession> session) {
    if (!beast::websocket::is_upgrade(parser_->get()))
      return Refuse(400, "Bad Request: not a WebSocket upgrade");
    Tcp().expires_never();
    auto ws = std::make_shared<detail::wsConn<Stream, http::request<growingBody>>>(
        stream_, this->shared_from_this(), parser_->release(), std::move(session), remote_);
    // From here on the WebSocket reads for itself: the HTTP side's parser
    // and buffer are done with, for as long as the connection lasts.
    parser_.reset();
    buf_ = beast::flat_buffer();
    ws_stop_ = [weak = std::weak_ptr(ws)] {
      if (auto ws = weak.lock()) ws->Close("the PC is shutting down", false);
    };
    ws->Start();
  }

  // A reply of the transport's own to a request it cannot serve; the
  // connection closes after it.
  void Refuse(int status, std::string_view text) {
    Response r;
    Prime(r);
    PlainText(r, status, text);
    Write(ToReply(r, false), false);
  }

  // Plain HTTP on the TLS port: a plain-HTTP reply that names the address
  // to use, and the connection closes.
  void NotTLS() {
    beast::error_code ec;
    auto local = Tcp().socket().local_endpoint(ec);
    if (ec) return Drop();
    Response r;
    Prime(r);
    PlainText(r, 400,
              "This is an HTTPS port: use https://" + local.address().to_string() + ":" +
                  std::to_string(local.port()) + "/");
    head_ = false;
    auto out = ToReply(r, false);
    Tcp().expires_after(st_->limits.write_timeout);
    net::async_write(Tcp(), out->Buffers(),
                     [self = this->shared_from_this(), out](beast::error_code ec, std::size_t) {
                       if (ec) return self->Drop();
                       self->Linger();
                     });
  }

  // The header block and the body go out as one gathered write; over TLS
  // the header shares the first record with the body's first bytes (the
  // stream gathers them).
  //
  // Over TLS a reply that the socket takes whole at once is done here: this
  // runs in a completion of the connection's own, so going on to the next
  // request directly is safe, and it saves the write's trip through the
  // event loop. (The next request is then read or, when its bytes are
  // already here, parsed by a posted step: no chain of requests grows the
  // stack.) What the socket does not take goes out as it drains, under the
  // write deadline.
  void Write(std::shared_ptr<Outgoing> out, bool keep) {
    auto done = [self = this->shared_from_this(), out, keep](beast::error_code ec, std::size_t) {
      if (ec) return self->Drop();
      self->since.store(SteadyNanos(), std::memory_order_relaxed);
      self->busy.store(false, std::memory_order_relaxed);
      if (!keep) return self->Linger();
      self->AwaitRequest(false);
    };
    if constexpr (kTLS) {
      beast::error_code ec;
      const auto all = out->Buffers();
      beast::buffers_suffix<std::remove_const_t<decltype(all)>> rest(all);
      rest.consume(stream_.WriteNow(all, ec));
      if (ec) return Drop();
      if (beast::buffer_bytes(rest) == 0 && !stream_.Pending()) return done(ec, 0);
      Tcp().expires_after(st_->limits.write_timeout);
      return net::async_write(stream_, rest, done);
    }
    Tcp().expires_after(st_->limits.write_timeout);
    net::async_write(stream_, out->Buffers(), done);
  }

  // Closes the sending side and reads what the peer still sends for a
  // moment, so that unread request bytes do not turn the close into a reset
  // that would swallow the reply. A peer that goes on sending (the rest of
  // a body far over its limit) is not read for long: past kLingerBytes (room
  // for a body up to twice the usual limit, read and thrown away) the
  // connection is closed whatever it costs the peer.
  void Linger() {
    beast::error_code ec;
    Tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Drop();
    Tcp().expires_after(std::chrono::milliseconds(500));
    discarded_ = 0;
    Discard();
  }

  static constexpr std::size_t kLingerBytes = 1024 * 1024;

  // Where lingering connections read what they throw away: the bytes are
  // never looked at, so the connections of one network thread share it.
  static net::mutable_buffer Discarded() {
    thread_local std::array<char, 4096> b;
    return net::buffer(b);
  }

  void Discard() {
    Tcp().async_read_some(Discarded(),
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->discarded_ += n;
                            if (ec || self->discarded_ > kLingerBytes) return self->Drop();
                            self->Discard();
                          });
  }

  void Drop() {
    beast::error_code ec;
    Tcp().socket().close(ec);
  }

  std::shared_ptr<Server::State> st_;
  Stream stream_;
  std::string remote_;
  beast::flat_buffer buf_;
  std::optional<Parser> parser_;
  std::size_t discarded_ = 0;
  SteadyClock::time_point accepted_, start_;
  bool idle_ = false;
  bool listed_ = false;  // on the listener's list of idle connections
  bool stopping_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  bool body_failed_ = false;
  bool trusted_ = false;  // a request carried credentials (cap_strangers_only)
  // The body room held for the request being read, and the wait for more.
  std::shared_ptr<roomHold> hold_;
  std::string owner_;
  bool small_ = false;
  bool waiting_ = false;
  std::shared_ptr<Request> waiting_req_;
  std::optional<net::steady_timer> room_timer_;
  // Set once the connection is a WebSocket: closes it for a shutdown.
  std::function<void()> ws_stop_;
  // The deferred reply being waited for (held by whoever does the work: one
  // dropped unanswered answers 500), and whether the connection was cut.
  std::weak_ptr<Later> later_;
  bool cut_ = false;
};

void Accept(std::shared_ptr<Server::State> st);

// Asio makes its sockets without close-on-exec: every program started later
// (a browser, the opener, a new copy of ourselves) would hold the ports open
// after we are gone.
void CloseOnExec([[maybe_unused]] tcp::socket::native_handle_type fd) {
#ifndef _WIN32
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
#endif
}

void OnAccept(std::shared_ptr<Server::State> st, beast::error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;
  {
    std::lock_guard lk(st->mu);
    if (st->stopping) return;
  }
  if (ec) {
    if (ec == net::error::no_descriptors || ec == net::error::connection_aborted ||
        ec.value() == ENFILE || ec == net::error::no_buffer_space) {
      // Out of descriptors for a moment: try again shortly, as a busy server
      // should, instead of ending the listener.
      auto timer = std::make_shared<net::steady_timer>(st->accept_strand);
      timer->expires_after(std::chrono::milliseconds(50));
      timer->async_wait([st, timer](beast::error_code) { Accept(st); });
      return;
    }
    if (st->on_error) st->on_error(Errorf("accept: {}", ec.message()));
    return;
  }
  CloseOnExec(socket.native_handle());
  beast::error_code rec;
  // A reply goes out in one write: Nagle would only hold it back behind the
  // peer's delayed acknowledgement of the one before.
  socket.set_option(tcp::no_delay(true), rec);
  auto ep = socket.remote_endpoint(rec);
  std::string peer = rec ? "0.0.0.0" : ep.address().to_string();
  std::string remote = peer + ":" + std::to_string(rec ? 0 : ep.port());
  std::shared_ptr<ConnBase> cut, evict;
  if (!st->Admit(peer, cut, evict)) {
    // Past the listener's or the address's cap: closed before it costs more
    // than a socket for a moment.
    socket.close(rec);
    return Accept(st);
  }
  if (cut) cut->Cut();
  if (evict) evict->Evict();
  cut.reset();
  evict.reset();
  // The connection starts on its own thread, like everything it does later.
  auto ex = socket.get_executor();
  net::post(ex, [st, socket = std::move(socket), remote = std::move(remote),
                 peer = std::move(peer)]() mutable {
    if (st->tls) {
      using S = detail::TlsStream;
      auto c = std::make_shared<Conn<S>>(st, S(beast::tcp_stream(std::move(socket)),
                                               st->tls->native_handle()),
                                         std::move(remote), std::move(peer));
      st->Register(c.get(), c);
      c->Run();
    } else {
      auto c = std::make_shared<Conn<beast::tcp_stream>>(st, beast::tcp_stream(std::move(socket)),
                                                         std::move(remote), std::move(peer));
      st->Register(c.get(), c);
      c->Run();
    }
  });
  Accept(st);
}

void Accept(std::shared_ptr<Server::State> st) {
  if (!st->acceptor) return;
  st->acceptor->async_accept(
      st->rt->take(),
      net::bind_executor(st->accept_strand, [st](beast::error_code ec, tcp::socket s) {
        OnAccept(st, ec, std::move(s));
      }));
}

}  // namespace

Result<std::unique_ptr<Server>> Server::Listen(std::string_view addr, Handler handler,
                                               Options options) {
  auto hp = SplitHostPort(addr);
  if (!hp.ok()) return Errorf("listen {}: {}", addr, hp.error().message());
  beast::error_code ec;
  auto ip = net::ip::make_address_v4(hp->first, ec);
  if (ec) return Errorf("listen {}: not an IPv4 address", addr);
  int port = 0;
  try {
    port = std::stoi(hp->second);
  } catch (const std::exception&) {
    return Errorf("listen {}: bad port", addr);
  }
  if (port < 0 || port > 65535) return Errorf("listen {}: bad port", addr);

  std::unique_ptr<Server> s(new Server());
  s->runtime_ = options.runtime ? options.runtime : std::make_shared<Runtime>();
  auto& rt = s->runtime_->impl();
  auto st = std::make_shared<State>(rt.first());
  st->handler = std::move(handler);
  st->quick = std::move(options.quick);
  st->credentials = std::move(options.credentials);
  st->cap_strangers_only = options.cap_strangers_only && st->credentials != nullptr;
  st->owner = std::move(options.owner);
  st->max_conns = options.limits.max_conns;
  st->capped = st->max_conns != 0;
  st->headers = std::move(options.headers);
  st->limits = options.limits;
  st->on_error = std::move(options.on_error);
  st->on_tls_alert = std::move(options.on_tls_alert);
  st->rt = &rt;
  if (options.tls != nullptr) {
    SSL_CTX_up_ref(options.tls);
    st->tls.emplace(options.tls);
    if (SSL_CTX_get_min_proto_version(options.tls) < TLS1_2_VERSION)
      SSL_CTX_set_min_proto_version(options.tls, TLS1_2_VERSION);
  }
  st->acceptor.emplace(st->accept_strand);
  tcp::endpoint ep(ip, static_cast<unsigned short>(port));
#ifdef SOCK_CLOEXEC
  if (int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); fd >= 0) {
    st->acceptor->assign(ep.protocol(), fd, ec);
    if (ec) ::close(fd);
  } else {
    ec.assign(errno, beast::system_category());
  }
#else
  st->acceptor->open(ep.protocol(), ec);
#endif
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let this socket share a port that another
  // program holds (and another program take ours): a port is ours alone.
  if (!ec)
    st->acceptor->set_option(
        net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  // Lets a restarted program listen again while connections of the last one
  // linger in TIME_WAIT; a listening port is still never shared.
  if (!ec) st->acceptor->set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) st->acceptor->bind(ep, ec);
  if (!ec) st->acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Errorf("listen tcp4 {}: {}", addr, ec.message());
  auto local = st->acceptor->local_endpoint(ec);
  s->port_ = local.port();
  s->addr_ = local.address().to_string() + ":" + std::to_string(local.port());
  s->state_ = st;
  net::post(st->accept_strand, [st] { Accept(st); });
  return s;
}

Server::~Server() {
  if (state_) Close();
}

namespace {

void StopAccepting(const std::shared_ptr<Server::State>& st) {
  {
    std::lock_guard lk(st->mu);
    if (st->stopping) return;
    st->stopping = true;
  }
  std::promise<void> closed;
  auto f = closed.get_future();
  net::post(st->accept_strand, [st, &closed] {
    beast::error_code ec;
    st->acceptor->close(ec);
    st->acceptor.reset();
    closed.set_value();
  });
  f.wait();
}

}  // namespace

void Server::Shutdown(std::chrono::milliseconds grace) {
  auto st = state_;
  StopAccepting(st);
  for (auto& c : st->Snapshot()) c->BeginShutdown();
  std::unique_lock lk(st->mu);
  if (!st->cv.wait_for(lk, grace, [&] { return st->conns.empty(); })) {
    lk.unlock();
    for (auto& c : st->Snapshot()) c->Cut();
  }
}

void Server::Close() {
  auto st = state_;
  StopAccepting(st);
  for (auto& c : st->Snapshot()) c->Cut();
  // Give the cut connections a moment to unwind before the caller may take
  // the runtime away.
  std::unique_lock lk(st->mu);
  st->cv.wait_for(lk, std::chrono::seconds(2), [&] { return st->conns.empty(); });
}

std::size_t Server::OpenConnections() const {
  std::lock_guard lk(state_->mu);
  return state_->conns.size();
}

void Server::SetMaxConns(std::size_t n) {
  std::lock_guard lk(state_->mu);
  state_->max_conns = n;
  state_->capped = n != 0;
}

std::size_t Server::BodyBytesInFlight() const {
  std::lock_guard lk(state_->room_mu);
  return state_->room_used;
}

std::size_t Server::WaitingForRoom() const {
  std::lock_guard lk(state_->room_mu);
  return state_->room_waiters.size();
}

}  // namespace veltrano::httpx
