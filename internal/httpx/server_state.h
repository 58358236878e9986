// The listener's shared state, internal to httpx: its settings, the
// connections it admitted (the caps per address and per listener, and the
// idle list that makes way at the cap) and the room that request bodies
// share. admission.cpp holds the rules of the limits, server.cpp the
// connections that live under them.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/httpx/server.h"

namespace veltrano::httpx {

class ConnBase {
 public:
  explicit ConnBase(std::string peer) : peer(std::move(peer)) {}
  virtual ~ConnBase() = default;
  virtual void BeginShutdown() = 0;
  // Closes the connection if it is still waiting, idle, for its next request.
  virtual void Evict() = 0;
  virtual void Cut() = 0;

  const std::string peer;  // the peer's address without the port
  // Whether it counts against its address's cap; guarded by State::mu.
  bool counted = true;
  // Set on the connection's own thread, read by the acceptor's when room
  // is needed: whether a request is being handled or answered, and since
  // when (steady clock, nanoseconds) it is so or has waited for one.
  std::atomic<bool> busy{false};
  std::atomic<std::int64_t> since{0};
};

inline std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Server::State {
  Handler handler;
  std::function<bool(const Request&)> quick;
  std::function<bool(const Request&)> credentials;
  bool cap_strangers_only = false;
  std::function<std::string(const Request&)> owner;
  std::function<void(Headers&)> headers;
  Limits limits;
  std::function<void(const Error&)> on_error;
  std::function<void(const std::string&, int)> on_tls_alert;
  Runtime::Impl* rt = nullptr;
  std::optional<boost::asio::ssl::context> tls;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<ConnBase*, std::weak_ptr<ConnBase>> conns;
  // Open connections that count against the cap, by peer address; an
  // address leaves when its last such closes.
  std::unordered_map<std::string, std::size_t> peers;
  // Connections admitted and not yet gone (Limits::max_conns), and the cap,
  // which SetMaxConns may change while the listener runs.
  std::size_t admitted = 0;
  std::size_t max_conns = 0;
  // Whether there is a cap, read without the lock: without one, idle
  // connections need no list.
  std::atomic<bool> capped{false};
  // Kept-alive connections waiting for their next request, longest first:
  // at the cap, the first of them makes way for a new connection.
  std::list<ConnBase*> idle;
  std::unordered_map<ConnBase*, std::list<ConnBase*>::iterator> idle_at;
  bool stopping = false;

  // The body room (Limits::body_bytes_in_flight): bytes held for request
  // bodies; per owner (a device, or a peer address) the bytes it holds and
  // its bodies in the order they first took room; and the connections
  // waiting for some. A body is known by its hold (`body`), a waiter by its
  // connection (`key`); `wake` is called once the bytes are taken on the
  // waiter's behalf.
  struct ownerRoom {
    std::size_t bytes = 0;
    std::deque<const void*> bodies;
  };
  struct roomWaiter {
    const void* key;
    std::string owner;
    std::size_t bytes;
    const void* body;
    std::function<void()> wake;
  };
  mutable std::mutex room_mu;
  std::size_t room_used = 0;
  std::unordered_map<std::string, ownerRoom> room_owned;
  std::deque<roomWaiter> room_waiters;

  explicit State(boost::asio::io_context& io) : accept_strand(boost::asio::make_strand(io)) {}

  // Counts a connection from `ip`; false when it may not open. At its
  // address's cap it is refused, or, with cap_strangers_only, takes the place
  // of that address's connection without credentials that has waited
  // longest, named in `cut` (closed by the caller, outside the lock). At the
  // listener's cap the connection idle longest is named in `evict`: a crowd
  // of idle connections cannot keep a new one out, only busy ones can.
  bool Admit(const std::string& ip, std::shared_ptr<ConnBase>& cut,
             std::shared_ptr<ConnBase>& evict);
  // Lists an idle connection (true when listed), or takes it off the list.
  bool SetIdle(ConnBase* c, bool now);

  // Picks the counted connection of `ip` that has waited longest, idle ones
  // first, and stops counting it.
  bool GiveWayLocked(const std::string& ip, std::shared_ptr<ConnBase>& evict);

  // A connection whose request carried credentials leaves its address's count.
  void Trusted(ConnBase* c);

  // Whether an owner may take `bytes` more for `body`: within its share, or
  // `body` is the owner's eldest, which may always grow to its own limit, so
  // that an owner whose bodies together pass its share still finishes them
  // one after the other. Under room_mu.
  bool OwnerFits(const std::string& owner, std::size_t bytes, const void* body) const;
  // Whether the listener's room takes `bytes` more; a body is never kept
  // waiting while nothing is held. Under room_mu.
  bool RoomFits(std::size_t bytes) const;
  void HoldLocked(const std::string& owner, std::size_t bytes, const void* body);

  // Takes `bytes` of room for `owner`'s `body` now (true), or queues the
  // waiter (false). Small bodies never wait. A waiter that only the room
  // keeps waiting goes first; one held back by its owner's share is passed
  // by everyone else's bodies, so one device's many large bodies never keep
  // another's waiting.
  bool TakeRoom(const void* key, const std::string& owner, std::size_t bytes, const void* body,
                bool small, std::function<void()> wake);
  // Gives back `bytes` of `owner`'s `body`; `done`: the body holds nothing
  // more. Then wakes every waiter that now fits, in order.
  void GiveRoom(const std::string& owner, std::size_t bytes, const void* body, bool done);
  void CancelWait(const void* key);

  // The connections' list (server.cpp).
  void Register(ConnBase* c, std::weak_ptr<ConnBase> w);
  void Unregister(ConnBase* c);
  std::vector<std::shared_ptr<ConnBase>> Snapshot();
};

}  // namespace veltrano::httpx
