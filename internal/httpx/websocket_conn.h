// The transport's side of a WebSocket (internal to httpx): Beast's
// websocket stream over the connection's own stream, TLS or not, on the
// connection's network thread.
//
// Reads run one after another; writes go out one at a time from a small
// queue that Send fills (see WebSocket::Send for replacement and its cap).
// Everything but the WebSocket interface's calls runs on the connection's
// thread; those calls post themselves there.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/httpx/websocket.h"

namespace veltrano::httpx::detail {

template <class Stream, class Request>
class wsConn : public WebSocket, public std::enable_shared_from_this<wsConn<Stream, Request>> {
 public:
  // `stream` belongs to what `keeper` keeps alive, which this holds.
  wsConn(Stream& stream, std::shared_ptr<void> keeper, Request req,
         std::shared_ptr<WebSocketSession> session, std::string remote)
      : keeper_(std::move(keeper)),
        ws_(stream),
        req_(std::move(req)),
        session_(std::move(session)),
        remote_(std::move(remote)),
        limits_(session_->limits()) {}

  void Start() {
    namespace websocket = boost::beast::websocket;
    ws_.read_message_max(limits_.max_message);
    websocket::stream_base::timeout t;
    t.handshake_timeout = limits_.handshake;
    t.idle_timeout = 2 * limits_.keep_alive;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.async_accept(req_, [self = this->shared_from_this()](boost::beast::error_code ec) {
      self->req_ = {};
      if (ec) return self->Finish("handshake: " + ec.message());
      self->session_->OnOpen(self);
      self->Read();
    });
  }

  void Send(std::string text, std::string replaces) override {
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text),
                                           key = std::move(replaces)]() mutable {
      self->Queue(std::move(text), std::move(key));
    });
  }

  void Close(std::string reason, bool policy) override {
    boost::asio::post(ws_.get_executor(),
                      [self = this->shared_from_this(), reason = std::move(reason), policy] {
                        self->CloseHere(reason, policy);
                      });
  }

  const std::string& Remote() const override { return remote_; }

 private:
  struct outgoing {
    std::string text;
    std::string key;
  };

  void Read() {
    ws_.async_read(in_, [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
      if (ec) return self->Finish(self->Why(ec));
      if (self->done_ || self->closing_) return;
      if (!self->ws_.got_text()) return self->CloseHere("binary messages are not taken", true);
      const auto data = self->in_.cdata();
      Status st = self->session_->OnMessage(
          std::string_view(static_cast<const char*>(data.data()), data.size()));
      self->in_.consume(self->in_.size());
      if (!st.ok()) return self->CloseHere(st.error().message(), true);
      self->Read();
    });
  }

  void Queue(std::string text, std::string key) {
    if (done_ || closing_) return;
    if (!key.empty()) {
      // The message being written stays as it is; a queued one is replaced.
      for (std::size_t i = writing_ ? 1 : 0; i < out_.size(); ++i) {
        if (out_[i].key != key) continue;
        out_[i].text = std::move(text);
        return;
      }
    }
    if (out_.size() >= limits_.max_queue) return CloseHere("the peer is not reading", false);
    out_.push_back({std::move(text), std::move(key)});
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (out_.empty() || done_ || closing_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(out_.front().text),
                    [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
                      if (ec) return self->Finish(self->Why(ec));
                      self->out_.pop_front();
                      self->WriteNext();
                    });
  }

  void CloseHere(const std::string& reason, bool policy) {
    namespace websocket = boost::beast::websocket;
    if (done_ || closing_) return;
    closing_ = true;
    reason_ = reason;
    // A close frame carries at most 123 bytes of reason; cut on a character.
    std::string shown = reason.substr(0, 123);
    while (shown.size() < reason.size() && !shown.empty() &&
           (static_cast<unsigned char>(reason[shown.size()]) & 0xC0) == 0x80)
      shown.pop_back();
    websocket::close_reason cr(policy ? websocket::close_code::policy_error
                                      : websocket::close_code::going_away,
                               shown);
    ws_.async_close(cr, [self = this->shared_from_this()](boost::beast::error_code) {
      self->Finish(self->reason_);
    });
  }

  std::string Why(const boost::beast::error_code& ec) const {
    namespace websocket = boost::beast::websocket;
    if (!reason_.empty()) return reason_;
    if (ec == websocket::error::message_too_big) return "message too large";
    if (ec == websocket::error::closed) {
      const auto& r = ws_.reason();
      return r.reason.empty() ? std::string("closed by the peer")
                              : "closed by the peer: " + std::string(r.reason.data(), r.reason.size());
    }
    if (ec == boost::beast::error::timeout) return "no answer to keep-alive pings";
    return ec.message();
  }

  // The connection is over: the session hears why, once, and lets go of it.
  void Finish(const std::string& reason) {
    if (done_) return;
    done_ = true;
    out_.clear();
    boost::beast::error_code ec;
    auto& tcp = boost::beast::get_lowest_layer(ws_);
    tcp.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    tcp.socket().close(ec);
    auto session = std::move(session_);
    session->OnClose(reason);
  }

  std::shared_ptr<void> keeper_;
  boost::beast::websocket::stream<Stream&> ws_;
  Request req_;
  std::shared_ptr<WebSocketSession> session_;
  const std::string remote_;
  const WebSocketSession::Limits limits_;
  boost::beast::flat_buffer in_;
  std::deque<outgoing> out_;
  std::string reason_;
  bool writing_ = false;
  bool closing_ = false;
  bool done_ = false;
};

}  // namespace veltrano::httpx::detail
