// One plain-HTTP request to a listener on this PC's loopback address, for a
// second copy of the program that talks to the running one.
//
// The connection goes to 127.0.0.1 only and closes after the reply; one time
// limit covers connecting, sending and reading. Safe from any thread: each
// call has its own connection and I/O context.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace veltrano::httpx {

struct LoopbackReply {
  int status = 0;
  std::string body;
};

// Sends the request with a Host header naming 127.0.0.1 and the port; a
// reply body over 64 KiB is an error.
Result<LoopbackReply> LoopbackRequest(int port, std::string_view method, std::string_view target,
                                      const Headers& headers, std::string body,
                                      std::chrono::milliseconds limit);

}  // namespace veltrano::httpx
