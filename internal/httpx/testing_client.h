// A small blocking HTTP/1.1 client for tests and benchmarks on loopback.
//
// It speaks plain HTTP or TLS (without certificate checks unless a CA is
// given), keeps its connection open between requests, and can send raw
// bytes to probe how a server treats broken input. Reads give up after
// DialOptions::timeout so that a test never hangs; the default is long
// enough for a first TLS handshake under wine on a busy machine. One Client
// per thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace veltrano::httpx::testing {

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
  bool keep_alive = false;
};

struct DialOptions {
  bool tls = false;
  std::string ca_pem;  // verify the server against this CA when set
  std::string sni;     // server name to send and verify
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  std::string local_ip;  // the address to send from ("127.0.0.2"); any when empty
  // The socket's receive buffer, set before connecting (a small one makes
  // the server's sends wait for the client's reads); the system's when 0.
  int receive_buffer = 0;
};

class Client {
 public:
  static Result<std::unique_ptr<Client>> Dial(std::string_view addr, DialOptions opts = {});
  ~Client();

  // Sends one request and reads its reply. A Host header naming the dialled
  // address is added unless `headers` has one.
  Result<ClientResponse> Do(std::string_view method, std::string_view target,
                            Headers headers = {}, std::string body = {});
  Status SendRaw(std::string_view bytes);
  // Reads one reply (for a request sent raw).
  Result<ClientResponse> ReadResponse(bool head = false);
  // True when the server has closed the connection (reads end of stream).
  bool PeerClosed();

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A server TLS context with a fresh self-signed P-256 certificate for
// 127.0.0.1 and "localhost". The caller owns the context (SSL_CTX_free);
// `cert_pem`, when given, receives the certificate.
SSL_CTX* NewSelfSignedContext(std::string* cert_pem = nullptr);

// One request on a fresh connection.
Result<ClientResponse> Fetch(std::string_view addr, std::string_view method,
                             std::string_view target, Headers headers = {},
                             std::string body = {}, DialOptions opts = {});

}  // namespace veltrano::httpx::testing
