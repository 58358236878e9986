// IP address texts: parsing, formatting and host:port splitting.
//
// The request guard parses a peer address and a Host header on every request,
// so these helpers work on string views without touching the system resolver
// or locale. Every function is pure and safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::netutil {

// One parsed IP address. IPv4 addresses are kept apart from IPv4 addresses
// mapped into IPv6 (::ffff:a.b.c.d) until Unmap is called, so a caller can
// tell the two text forms apart.
class IPAddr {
 public:
  IPAddr() = default;
  static IPAddr V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IPAddr V6(const std::array<std::uint8_t, 16>& bytes, std::string zone = {});

  bool Is4() const { return is4_; }
  bool Is6() const { return !is4_; }
  // True for an IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The plain IPv4 address of a mapped one; any other address unchanged.
  IPAddr Unmap() const;
  bool IsLoopback() const;

  // The four bytes of an IPv4 address (meaningful only when Is4()).
  std::array<std::uint8_t, 4> V4Bytes() const;
  // The sixteen bytes; an IPv4 address in its mapped form.
  const std::array<std::uint8_t, 16>& V16Bytes() const { return b_; }
  const std::string& Zone() const { return zone_; }

  // Dotted decimal for IPv4; RFC 5952 text for IPv6, with "%zone" when set.
  std::string String() const;

  // True when the address lies in prefix/bits of its own family.
  bool In(const IPAddr& prefix, int bits) const;

  friend bool operator==(const IPAddr&, const IPAddr&) = default;

 private:
  std::array<std::uint8_t, 16> b_{};
  bool is4_ = false;
  std::string zone_;
};

// Parses "192.168.1.20", "fe80::1", "fe80::1%eth0" or "::ffff:10.0.0.5".
// IPv4 fields take no leading zeros; only IPv6 may carry a zone.
std::optional<IPAddr> ParseAddr(std::string_view s);

// Parses prefix text "192.168.1.20/24" (no zone) and answers the address.
std::optional<IPAddr> ParsePrefixAddr(std::string_view s);

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port", "[v6]:port" or "[v6%zone]:port". Fails on a missing
// port, a missing "]", too many colons or stray brackets. The port is not
// checked.
std::optional<HostPort> SplitHostPort(std::string_view s);

// Parses "a.b.c.d:port" or "[v6%zone]:port" with a decimal port 0-65535.
// Brackets are required for IPv6 and refused for IPv4.
std::optional<IPAddr> ParseAddrPort(std::string_view s);

}  // namespace veltrano::netutil
