// An asynchronous HTTP/1.1 server over plain TCP or TLS.
//
// Connections are served by a few network threads, each with an I/O context
// of its own, and stay on the thread they were given; a connection that
// waits between requests holds no thread. Each request's
// handler runs on a separate pool of handler threads, so a slow handler
// never stalls other connections' reading and writing; requests that the
// listener names as quick (Options::quick) are answered on the network
// thread itself, saving the hand-over between threads. The request body is
// read on the network thread too, before a handler thread is taken, so that
// a handler thread only ever waits on work and never on a slow peer. A
// handler whose work happens elsewhere defers its reply (Response::Defer):
// its thread is free at once, and the reply goes out when the Later is
// answered; the connection reads no further request meanwhile, and a
// connection that is cut abandons the reply.
//
// Limits per listener (Limits): time to read a request's header, time to
// read a whole request, time to write a response, idle time between
// kept-alive requests, the size of the request header and of its body (a
// small one for requests without credentials), the body bytes held at once
// over all requests and each owner's share of them, how long a body may stop
// coming, and the connections open at once from one address and over all.
// Broken or oversized requests get a short 4xx reply and the connection is
// closed; the server goes on. Plain HTTP sent to a TLS listener gets a
// plain 400 that names the https address. A body over its limit is not read: the
// handler still runs and finds BodyTooLarge() on reading it.
//
// Server is safe to use from any thread. Shutdown lets open requests finish
// within a grace period and then cuts every connection.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace veltrano::httpx {

struct Limits {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(600)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  std::size_t max_header_bytes = 65536;
  // The most body bytes taken in for one request; a handler may lower it
  // with Request::LimitBody, never raise it.
  std::size_t max_body_bytes = 512 * 1024;
  // The most body bytes of a request without credentials (Options::
  // credentials): a pairing request, a stranger's probe.
  std::size_t anonymous_body_bytes = 4096;
  // The body bytes the listener holds at once, over all its requests. A
  // connection whose next read would pass it reads nothing (the peer's
  // sending stalls) until room frees, within its request's deadline. Bodies
  // of at most anonymous_body_bytes never wait; a lone body larger than all
  // of it is still taken when nothing else is held.
  std::size_t body_bytes_in_flight = 8 << 20;
  // The most of that room one owner holds at once: a device (Options::owner)
  // or, for requests that name none, a peer address. Its only body may
  // always grow to its own limit; its further bodies wait for its own to
  // finish, and other owners' bodies pass them. So one device's many large
  // or stalled bodies leave the rest of the room to everyone else. 0: no share.
  std::size_t body_bytes_per_owner = 2 << 20;
  // A body whose bytes stop coming for this long is ended (the connection
  // closes) before its request's deadline, giving its room back. 0: only the
  // request's deadline.
  std::chrono::milliseconds body_stall_timeout{std::chrono::seconds(10)};
  // The most connections open at once from one peer address, as nginx's
  // limit_conn; a connection past it is closed as soon as it is accepted
  // (but see Options::cap_strangers_only). 0: no cap.
  std::size_t max_conns_per_peer = 32;
  // The most connections the listener keeps open at once, over all peers,
  // so that a crowd of them cannot take the descriptors that files and the
  // other listeners need. A connection past it closes the one that has been
  // idle longest between requests, or, when none is idle, is closed itself
  // as soon as it is accepted. 0: no cap. Server::SetMaxConns changes it.
  std::size_t max_conns = 0;
};

// The threads that serve connections and run handlers. Several servers may
// share one runtime; it must outlive them. When most of a burst of
// connections has closed, the runtime hands the memory they took back to
// the system (on glibc, where freed memory otherwise stays with the
// process).
class Runtime {
 public:
  explicit Runtime(int io_threads = 2, int handler_threads = 32);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct Options {
  Limits limits;
  // With a context every connection speaks TLS. The server takes its own
  // reference; the context should allow only TLS 1.2 or later (the server
  // raises its minimum to 1.2 in any case) and offers no HTTP/2.
  SSL_CTX* tls = nullptr;
  // Shared threads; a private runtime is made when empty.
  std::shared_ptr<Runtime> runtime;
  // Called when accepting stops for any reason but a close or shutdown.
  std::function<void(const Error&)> on_error;
  // Requests without a body for which this answers true run their handler on
  // the network thread that read them. Only for work that never blocks
  // (answers from memory): while it runs, that thread serves no one else.
  std::function<bool(const Request&)> quick;
  // Whether a request's header carries credentials that its handler will
  // accept (a paired device's token, the settings key); one without gets at
  // most Limits::anonymous_body_bytes of body. Runs on the network thread
  // before the body is read: answers from memory only. When unset, every
  // request may carry max_body_bytes.
  std::function<bool(const Request&)> credentials;
  // With `credentials`: a connection counts against max_conns_per_peer only
  // until one of its requests carries credentials, and a connection past
  // its address's cap is not refused but takes the place of that address's
  // connection without credentials that has waited longest (one waiting for
  // a request before one in the middle of one), which is closed. For a
  // listener whose peers all share one address, as every account of the PC
  // shares loopback: strangers' connections, however many, cannot keep the
  // owner's out.
  bool cap_strangers_only = false;
  // Who a request with credentials is, for its share of the body room
  // (Limits::body_bytes_per_owner): a device's id. Empty, or when unset: the
  // peer's address. Runs on the network thread like credentials.
  std::function<std::string(const Request&)> owner;
  // Sets the header fields that every reply carries, the server's own
  // refusals of broken requests included. It runs on each reply before the
  // handler does, so a handler may still change them.
  std::function<void(Headers&)> headers;
  // Called when a peer ends the TLS handshake with an alert (the alert's
  // number, e.g. 48 for unknown_ca: a browser that does not trust the
  // certificate), with the peer as "ip:port". Runs on a network thread.
  std::function<void(const std::string& remote, int alert)> on_tls_alert;
};

class Server {
 public:
  // Opens a listening socket on an IPv4 "ip:port" (port 0 picks a free one)
  // and starts serving.
  static Result<std::unique_ptr<Server>> Listen(std::string_view addr, Handler handler,
                                                Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound address as "ip:port".
  const std::string& Addr() const { return addr_; }
  int Port() const { return port_; }

  // Stops accepting, closes idle connections, lets requests in progress
  // finish within `grace`, then cuts what is left.
  void Shutdown(std::chrono::milliseconds grace);
  // Stops accepting and cuts every connection at once.
  void Close();
  // Changes Limits::max_conns; connections already open past a lower cap
  // stay until they close.
  void SetMaxConns(std::size_t n);
  // Connections currently open (for tests and diagnostics).
  std::size_t OpenConnections() const;
  // Body bytes held for requests being read or handled, and connections
  // waiting for room among them (for tests and diagnostics).
  std::size_t BodyBytesInFlight() const;
  std::size_t WaitingForRoom() const;

  struct State;

 private:
  Server() = default;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<State> state_;
  std::string addr_;
  int port_ = 0;
};

}  // namespace veltrano::httpx
