// The heads of HTTP/1.1 messages, internal to httpx: a parsed request head
// turned into a Request (or the transport's refusal), and a reply's status
// line and header block written for the wire. Pure functions, safe from any
// thread.
#pragma once

#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpx/http.h"

namespace veltrano::httpx {

// The transport's own answer to a head it cannot serve; the connection
// closes after it.
struct HeadRefusal {
  int status;
  std::string_view text;
};

// Fills `req` from a parsed head and the peer's address: HTTP/1.0 or 1.1,
// at most one Host (exactly one in 1.1), a method and a well-formed target.
std::optional<HeadRefusal> RequestFromHead(const boost::beast::http::request_header<>& msg,
                                           const std::string& remote, Request& req);

// Whether a header name or value may go out: no CR, LF or NUL, which would
// end the line or the header early.
bool FieldSafe(std::string_view s);

// Appends the status line and header block of a reply to `out`.
void FormatHead(std::string& out, int status, const Headers& fields, bool keep,
                const std::size_t* length);

}  // namespace veltrano::httpx
