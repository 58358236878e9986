// WebSocket connections taken over from an HTTP request.
//
// A handler that wants a WebSocket answers the upgrade request with
// Response::AcceptWebSocket(session) instead of a reply. Once the handler
// returns, the transport completes the handshake on the same stream (TLS
// or not), on the connection's own network thread, and from then on hands
// the session every text message read. The connection stays what it was
// for the listener: it counts against its address's cap and is closed by
// Shutdown and Close like any other.
//
// Threads: OnOpen, OnMessage and OnClose run on the connection's network
// thread, one at a time, and must not block (hand slow work elsewhere).
// WebSocket's operations may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::httpx {

// What a session can do with its connection.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a text message. A message with a `replaces` key takes the place
  // of a queued, unsent message with the same key (the newest state wins,
  // the stale one is never sent); one without a key that finds the queue
  // full (WebSocketSession::Limits::max_queue) closes the connection, since
  // its peer is not reading.
  virtual void Send(std::string text, std::string replaces = {}) = 0;
  // Closes the connection with a reason the peer sees (and OnClose gets).
  // `policy`: the close code says the peer broke the rules (1008), not a
  // plain going away (1001).
  virtual void Close(std::string reason, bool policy = false) = 0;
  // The peer as "ip:port".
  virtual const std::string& Remote() const = 0;
};

class WebSocketSession {
 public:
  struct Limits {
    // The largest message taken; a larger one closes the connection.
    std::size_t max_message = 4096;
    // Silence after which the transport pings the peer; a peer that does
    // not answer within as long again is cut.
    std::chrono::milliseconds keep_alive{std::chrono::seconds(10)};
    // Messages queued to send at most (see WebSocket::Send).
    std::size_t max_queue = 64;
    // The handshake's time limit.
    std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  };

  virtual ~WebSocketSession() = default;
  virtual Limits limits() const { return {}; }
  // The handshake is done; `ws` lives as long as the session keeps it.
  virtual void OnOpen(std::shared_ptr<WebSocket> ws) = 0;
  // One text message. An error closes the connection with its message as
  // the reason (a policy close).
  virtual Status OnMessage(std::string_view text) = 0;
  // The connection is gone, with why; called once, also when the handshake
  // failed (without an OnOpen before).
  virtual void OnClose(std::string_view reason) = 0;
};

}  // namespace veltrano::httpx
