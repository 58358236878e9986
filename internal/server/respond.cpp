#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "internal/base/zdeflate.h"
#include "internal/config/store.h"
#include "internal/httpx/server.h"
#include "internal/server/app.h"
#include "internal/server/body.h"

namespace veltrano::server {

// The listeners take in a body before the guard runs: they must take in
// every body that the guard lets through.
static_assert(kMaxBody <= httpx::Limits{}.max_body_bytes);

void writeJSON(httpx::Response& w, int status, const wire::Json& value) {
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  w.Write(wire::Encode(value, wire::Style::kCompact));
  w.Write("\n");
}

// Encodes the whole body first, because its size decides on compression and the headers must be
// set before WriteHeader.
void writeJSON(httpx::Response& w, int status, const wire::Json& value, const httpx::Request& r) {
  // Below a kilobyte gzip's framing eats most of what it would save.
  constexpr std::size_t kCompressFrom = 1024;
  std::string body = wire::Encode(value, wire::Style::kCompact) + "\n";
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  if (body.size() >= kCompressFrom) {
    w.Header().Set("Vary", "Accept-Encoding");
    if (acceptsGzip(r.Header())) {
      // An empty result from Gzip leaves body as it was, and the reply goes out plain, without
      // Content-Encoding.
      if (std::string gz = zdeflate::Gzip(body, Z_DEFAULT_COMPRESSION); !gz.empty()) {
        w.Header().Set("Content-Encoding", "gzip");
        body = std::move(gz);
      }
    }
  }
  w.WriteHeader(status);
  w.Write(body);
}

void writeErr(httpx::Response& w, int status, std::string_view message) {
  wire::Json j = wire::Json::object();
  j["error"] = std::string(message);
  j["ok"] = false;
  writeJSON(w, status, j);
}

// The read-only error becomes 403; for other failures the caller's own status stands.
int saveFailure(const Error& e, int otherwise) {
  return e.Is(config::ErrReadOnly()) ? 403 : otherwise;
}

Error badBody(const Error& e) {
  constexpr std::string_view kPrefix = "bad request body: ";
  if (e.message().starts_with(kPrefix)) return e;
  return e.Wrap(std::string(kPrefix));
}

Result<wire::Json> readJSON(httpx::Request& r) {
  auto body = r.ReadBody();
  if (!body.ok()) return badBody(body.error());
  if (body->empty()) return badBody(Error("empty body"));
  auto j = wire::Parse(*body);
  if (!j.ok()) return badBody(j.error());
  return j;
}

namespace {

constexpr std::pair<std::string_view, std::string_view> kSecurityHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Permissions-Policy", "microphone=(self), camera=(), geolocation=()"},
    {"Content-Security-Policy",
     // WebSockets (the live connection) named apart: Safari does not count
     // wss: to the page's own host as 'self'.
     "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
     "script-src 'self'; connect-src 'self' https: http: wss: ws:; base-uri 'none'; "
     "form-action 'self'; frame-ancestors 'none'"},
};

}  // namespace

void securityHeaders(httpx::Headers& h) {
  // Every reply gets these twice, from the listener and again from the
  // guard. Fields that already are exactly these, in this order and alone,
  // would come out of setting them again unchanged: they are left as they are.
  const auto& all = h.All();
  if (all.size() == std::size(kSecurityHeaders) &&
      std::equal(all.begin(), all.end(), std::begin(kSecurityHeaders),
                 [](const auto& have, const auto& want) {
                   return have.first == want.first && have.second == want.second;
                 }))
    return;
  for (const auto& [name, value] : kSecurityHeaders) h.Set(name, std::string(value));
}

bool sameOrigin(std::string_view origin, std::string_view host) {
  if (origin.starts_with("https://")) origin.remove_prefix(8);
  if (origin.starts_with("http://")) origin.remove_prefix(7);
  return httpx::EqualFold(origin, host);
}

bool sameOrigin(std::string_view origin, std::string_view scheme, std::string_view host) {
  if (origin.size() != scheme.size() + 3 + host.size()) return false;
  return httpx::EqualFold(origin.substr(0, scheme.size()), scheme) &&
         origin.substr(scheme.size(), 3) == "://" &&
         httpx::EqualFold(origin.substr(scheme.size() + 3), host);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; a folder does not count as a
  // file.
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

principal who(const httpx::Request& r) {
  // The pointer form of any_cast gives null for a value of another type, so such a request gets an
  // empty principal instead of an exception.
  if (const std::any* v = r.Value("principal"))
    if (const auto* p = std::any_cast<principal>(v)) return *p;
  return principal{};
}

}  // namespace veltrano::server
