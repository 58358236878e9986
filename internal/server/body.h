// Request bodies: the one way a handler reads its JSON body, and the one
// form of its refusal. Every failure (an unreadable or empty body, broken
// JSON, a value of the wrong type) comes back as an error whose message
// starts "bad request body: ", which the handler answers with 400.
//
//   auto req = readBody<pairReq>(r, std::tuple{wire::Key("pin", &pairReq::pin)});
//   if (!req.ok()) return writeErr(w, 400, req.error().message());
#pragma once

#include <concepts>
#include <tuple>

#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace veltrano::server {

// The error as a refused body: "bad request body: " and its message (once).
Error badBody(const Error& e);

// Reads one JSON value from the body: "bad request body: ..." on any failure.
Result<wire::Json> readJSON(httpx::Request& r);

// The body decoded by `decode` (Status(const wire::Json&, T&)), which
// judges the value's shape itself.
template <typename T, typename Decode>
  requires std::invocable<Decode&, const wire::Json&, T&>
Result<T> readBody(httpx::Request& r, Decode&& decode) {
  VT_ASSIGN_OR_RETURN(wire::Json j, readJSON(r));
  T out{};
  if (Status st = decode(j, out); !st.ok()) return badBody(st.error());
  return out;
}

// The body as an object whose listed members (wire::Key) fill a T; members
// left out keep their defaults, and anything but an object is "expected an
// object".
template <typename T, typename... F>
Result<T> readBody(httpx::Request& r, const std::tuple<F...>& fields) {
  return readBody<T>(r, [&](const wire::Json& j, T& out) -> Status {
    if (!j.is_object()) return Error("expected an object");
    Status st = OK();
    std::apply(
        [&](const auto&... f) {
          (void)(((st = wire::Field(j, f.key, out.*(f.member), "")).ok() && ...));
        },
        fields);
    return st;
  });
}

// The same for a body that may be left out: an empty body gives `T{}`.
template <typename T, typename... F>
Result<T> readOptionalBody(httpx::Request& r, const std::tuple<F...>& fields) {
  auto raw = r.ReadBody();
  if (raw.ok() && raw->empty()) return T{};
  return readBody<T>(r, fields);
}

}  // namespace veltrano::server
