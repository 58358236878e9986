// A small blocking WebSocket client for tests and benchmarks on loopback,
// plain or over TLS (without certificate checks), with the same time limit
// on every wait as the HTTP test client. One client per thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/httpx/http.h"
#include "internal/httpx/testing_client.h"

namespace veltrano::httpx::testing {

class WsClient {
 public:
  // Opens a WebSocket at `target` of `addr`, with a Host naming the address
  // and `headers` added to the upgrade request. A refused upgrade fails
  // with "status N: body".
  static Result<std::unique_ptr<WsClient>> Dial(std::string_view addr, std::string_view target,
                                                Headers headers = {}, DialOptions opts = {});
  ~WsClient();

  Status Send(std::string_view text);
  // The next text message; once the server has closed, an error
  // "closed (code): reason".
  Result<std::string> Read();
  // The HTTP status of the refused upgrade of the last failed Dial.
  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::httpx::testing
