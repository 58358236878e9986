/*
 * Reads and writes IP addresses without the system resolver. ParseAddr picks the IPv4 or IPv6
 * parser by the first telling character, and both yield an IPAddr, which holds sixteen bytes in
 * network order plus a family flag and a zone. An IPv4 address keeps its fields in the last four
 * bytes behind the mapped prefix, so Unmap only has to rebuild it from those. ParsePrefixAddr and
 * ParseAddrPort strip their suffix and then rely on ParseAddr; SplitHostPort only cuts the text.
 */
#include "internal/netutil/ip.h"

#include <cstddef>

namespace veltrano::netutil {
namespace {

// Being constexpr, this is ready before any namespace-scope address is built through V4, such as
// those in netutil.cpp.
constexpr std::array<std::uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal fields 0-255 without leading zeros, and nothing else.
bool ParseV4Bytes(std::string_view s, std::uint8_t* out) {
  int fields = 0;
  std::size_t i = 0;
  while (true) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    std::size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      // Checked after each digit, so a long run of digits cannot overflow v.
      if (v > 255) return false;
      ++i;
    }
    if (i - start > 1 && s[start] == '0') return false;
    out[fields++] = static_cast<std::uint8_t>(v);
    if (fields == 4) return i == s.size();
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
}

// Fills b from the left, one 16-bit group at a time, and notes in ellipsis the byte where "::"
// stood. Once the text is used up, the bytes after that point move to the end and zeros fill the
// gap. The zone is cut off first and must not be empty when "%" is present.
std::optional<IPAddr> ParseV6(std::string_view s) {
  std::string zone;
  if (auto pct = s.find('%'); pct != std::string_view::npos) {
    zone = std::string(s.substr(pct + 1));
    if (zone.empty()) return std::nullopt;
    s = s.substr(0, pct);
  }
  std::array<std::uint8_t, 16> b{};
  int ellipsis = -1;
  int i = 0;  // bytes filled
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return IPAddr::V6(b, std::move(zone));
  }
  while (i < 16) {
    std::size_t n = 0;
    int v = 0;
    // Reads up to five digits so that a group of five is noticed and refused below.
    while (n < s.size() && n < 5 && HexVal(s[n]) >= 0) {
      v = (v << 4) | HexVal(s[n]);
      ++n;
    }
    if (n == 0 || n > 4) return std::nullopt;
    // The digits just read as hex belong to a decimal field, so v is dropped and s is parsed again
    // from the start of the group.
    if (n < s.size() && s[n] == '.') {
      // An embedded IPv4 address ends the text and fills the last 4 bytes.
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i > 12) return std::nullopt;
      if (!ParseV4Bytes(s, &b[i])) return std::nullopt;
      i += 4;
      s = {};
      break;
    }
    b[i] = static_cast<std::uint8_t>(v >> 8);
    b[i + 1] = static_cast<std::uint8_t>(v);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    int n = 16 - i;
    // Copies from the top down because the ranges may overlap. For "fe80::1", i is 4, ellipsis 2
    // and n 12: bytes 2 and 3 move to 14 and 15, then bytes 2 to 13 are cleared.
    for (int j = i - 1; j >= ellipsis; --j) b[j + n] = b[j];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) b[j] = 0;
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one group of zeros.
    return std::nullopt;
  }
  return IPAddr::V6(b, std::move(zone));
}

void AppendHex16(std::string& out, unsigned v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xf;
    // Leading zeros are dropped, but the last digit is always written, so 0 gives "0".
    if (d != 0 || started || shift == 0) {
      out.push_back(kDigits[d]);
      started = true;
    }
  }
}

void AppendDotted(std::string& out, const std::uint8_t* p) {
  for (int k = 0; k < 4; ++k) {
    if (k > 0) out.push_back('.');
    out += std::to_string(p[k]);
  }
}

}  // namespace

IPAddr IPAddr::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddr ip;
  for (std::size_t k = 0; k < kV4InV6Prefix.size(); ++k) ip.b_[k] = kV4InV6Prefix[k];
  ip.b_[12] = a;
  ip.b_[13] = b;
  ip.b_[14] = c;
  ip.b_[15] = d;
  ip.is4_ = true;
  return ip;
}

IPAddr IPAddr::V6(const std::array<std::uint8_t, 16>& bytes, std::string zone) {
  IPAddr ip;
  ip.b_ = bytes;
  ip.is4_ = false;
  ip.zone_ = std::move(zone);
  return ip;
}

// An address made by V4 has the same prefix bytes, so the flag has to rule it out first.
bool IPAddr::Is4In6() const {
  if (is4_) return false;
  for (std::size_t k = 0; k < kV4InV6Prefix.size(); ++k)
    if (b_[k] != kV4InV6Prefix[k]) return false;
  return true;
}

IPAddr IPAddr::Unmap() const {
  if (!Is4In6()) return *this;
  return V4(b_[12], b_[13], b_[14], b_[15]);
}

bool IPAddr::IsLoopback() const {
  if (is4_) return b_[12] == 127;
  for (int k = 0; k < 15; ++k)
    if (b_[k] != 0) return false;
  return b_[15] == 1;
}

std::array<std::uint8_t, 4> IPAddr::V4Bytes() const { return {b_[12], b_[13], b_[14], b_[15]}; }

std::string IPAddr::String() const {
  std::string out;
  if (is4_) {
    AppendDotted(out, &b_[12]);
    return out;
  }
  if (Is4In6()) {
    out = "::ffff:";
    AppendDotted(out, &b_[12]);
  } else {
    // The first longest run of two or more zero groups becomes "::".
    int best = -1, bestLen = 0;
    for (int g = 0; g < 8;) {
      if (b_[2 * g] == 0 && b_[2 * g + 1] == 0) {
        int start = g;
        while (g < 8 && b_[2 * g] == 0 && b_[2 * g + 1] == 0) ++g;
        // The strict comparison keeps the earlier of two equal runs: 2001:db8:0:0:1:0:0:1 becomes
        // "2001:db8::1:0:0:1".
        if (g - start > bestLen && g - start >= 2) {
          best = start;
          bestLen = g - start;
        }
      } else {
        ++g;
      }
    }
    for (int g = 0; g < 8; ++g) {
      if (g == best) {
        out += "::";
        g += bestLen - 1;
        continue;
      }
      // No colon is added at the start or after "::", which already ends in one.
      if (!out.empty() && out.back() != ':') out.push_back(':');
      AppendHex16(out, (unsigned{b_[2 * g]} << 8) | b_[2 * g + 1]);
    }
  }
  if (!zone_.empty()) {
    out.push_back('%');
    out += zone_;
  }
  return out;
}

bool IPAddr::In(const IPAddr& prefix, int bits) const {
  if (is4_ != prefix.is4_) return false;
  int offset = is4_ ? 12 : 0;
  for (int k = 0; k < bits; k += 8) {
    int take = bits - k >= 8 ? 8 : bits - k;
    auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((b_[offset + k / 8] & mask) != (prefix.b_[offset + k / 8] & mask)) return false;
  }
  return true;
}

std::optional<IPAddr> ParseAddr(std::string_view s) {
  for (char c : s) {
    if (c == '.') {
      std::uint8_t b[4];
      if (!ParseV4Bytes(s, b)) return std::nullopt;
      return IPAddr::V4(b[0], b[1], b[2], b[3]);
    }
    if (c == ':') return ParseV6(s);
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

std::optional<IPAddr> ParsePrefixAddr(std::string_view s) {
  auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view bits = s.substr(slash + 1);
  // At most three digits keeps n below 1000.
  if (bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0')) return std::nullopt;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  auto ip = ParseAddr(s.substr(0, slash));
  if (!ip || !ip->Zone().empty()) return std::nullopt;
  if (n > (ip->Is4() ? 32 : 128)) return std::nullopt;
  return ip;
}

std::optional<HostPort> SplitHostPort(std::string_view s) {
  auto i = s.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t j = 0, k = 0;
  // The colon found above means s is not empty, so s[0] exists.
  if (s[0] == '[') {
    auto end = s.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    if (end + 1 != i) return std::nullopt;  // missing port or too many colons
    host = s.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = s.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // j and k skip the brackets already accounted for, so any other one, in the host or the port, is
  // refused: "[a[b]:80" fails here.
  if (s.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (s.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return HostPort{host, s.substr(i + 1)};
}

std::optional<IPAddr> ParseAddrPort(std::string_view s) {
  auto i = s.rfind(':');
  // Refusing an empty host also makes host[0] below valid.
  if (i == std::string_view::npos || i == 0) return std::nullopt;
  std::string_view host = s.substr(0, i);
  std::string_view port = s.substr(i + 1);
  bool bracketed = false;
  if (host[0] == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
    bracketed = true;
  }
  if (port.empty()) return std::nullopt;
  unsigned long v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  auto ip = ParseAddr(host);
  // Refuses both mismatches: IPv4 in brackets, and IPv6 without them, as in "::1:80", where the
  // last colon would be taken for the port's.
  if (!ip || ip->Is4() == bracketed) return std::nullopt;
  return ip;
}

}  // namespace veltrano::netutil
