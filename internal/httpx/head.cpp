#include "internal/httpx/head.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <boost/beast/http/status.hpp>
#include <boost/container/small_vector.hpp>
#include <charconv>
#include <cstring>

namespace veltrano::httpx {

std::optional<HeadRefusal> RequestFromHead(const boost::beast::http::request_header<>& msg,
                                           const std::string& remote, Request& req) {
  if (msg.version() != 10 && msg.version() != 11)
    return HeadRefusal{505, "HTTP Version Not Supported"};
  for (const auto& f : msg) req.Header().Add(std::string(f.name_string()), std::string(f.value()));
  auto hosts = req.Header().Values("Host");
  if (hosts.size() > 1) return HeadRefusal{400, "Bad Request: too many Host headers"};
  if (msg.version() == 11 && hosts.empty())
    return HeadRefusal{400, "Bad Request: missing required Host header"};
  req.SetMethod(std::string(msg.method_string()));
  if (req.Method().empty()) return HeadRefusal{400, "Bad Request"};
  if (!req.SetTarget(msg.target()).ok()) return HeadRefusal{400, "Bad Request: malformed target"};
  req.SettleHost();
  req.SetRemoteAddr(remote);
  return std::nullopt;
}

// A field that would end the line or the header early is not sent: no
// value can smuggle a header or a reply of its own into the stream. Every
// reply carries a few hundred bytes of fixed fields, so the bytes are
// looked at sixteen at a time (or eight: (v - 0x0101...) & ~v & 0x8080...
// is non-zero exactly when a byte of v is zero), the last block overlapping
// the one before instead of a loop over the odd bytes.
bool FieldSafe(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
#ifdef __SSE2__
  if (n >= 16) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
    auto bad = [&](const char* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                       _mm_cmpeq_epi8(v, nul));
      return _mm_movemask_epi8(hit) != 0;
    };
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      if (bad(p + i)) return false;
    return !bad(p + n - 16);
  }
#endif
  if (n >= 8) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto bad = [](const char* at) {
      std::uint64_t v;
      std::memcpy(&v, at, 8);
      auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
      return (zeroByte(v) | zeroByte(v ^ (kOnes * '\r')) | zeroByte(v ^ (kOnes * '\n'))) != 0;
    };
    for (std::size_t i = 0; i + 8 <= n; i += 8)
      if (bad(p + i)) return false;
    return !bad(p + n - 8);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0') return false;
  return true;
}

// The status line and header block of an HTTP/1.1 reply, with the fields in
// the handler's order; the transport alone decides Content-Length and
// Connection. `length` null: the status carries no body and no length.
// The fields to send and their room are settled first, then copied once.
void FormatHead(std::string& out, int status, const Headers& fields, bool keep,
                const std::size_t* length) {
  const auto& all = fields.All();
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  boost::container::small_vector<bool, 32> sent(all.size());
  // The status line, "Connection: close", the length's field and the end.
  std::size_t room = 9 + 11 + 1 + reason.size() + 2 + 19 + 16 + 20 + 2 + 2;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& [k, v] = all[i];
    sent[i] = !(EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding") ||
                EqualFold(k, "Connection") || k.empty() || !FieldSafe(k) || !FieldSafe(v));
    if (sent[i]) room += k.size() + 2 + v.size() + 2;
  }
  const std::size_t start = out.size();
  out.resize(start + room);
  char* p = out.data() + start;
  char* const limit = p + room;
  auto put = [&p](std::string_view piece) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  };
  auto number = [&p, limit](auto value) { p = std::to_chars(p, limit, value).ptr; };
  put("HTTP/1.1 ");
  number(status);
  put(" ");
  put(std::string_view(reason.data(), reason.size()));
  put("\r\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!sent[i]) continue;
    put(all[i].first);
    put(": ");
    put(all[i].second);
    put("\r\n");
  }
  if (!keep) put("Connection: close\r\n");
  if (length) {
    put("Content-Length: ");
    number(*length);
    put("\r\n");
  }
  put("\r\n");
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace veltrano::httpx
