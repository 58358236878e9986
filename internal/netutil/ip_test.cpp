/*
 * Table tests for the address parsers and the splitter, plus one test for mapped addresses. The
 * ParseAddr table checks a round trip: a text is parsed, written back with String and compared
 * with its canonical form. The tables for ParseAddrPort and ParsePrefixAddr check only whether a
 * text is accepted.
 */
#include "internal/netutil/ip.h"

#include <gtest/gtest.h>

namespace veltrano::netutil {
namespace {

TEST(ParseAddr, Table) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view text;  // String() of the result
    bool is4 = false;
  };
  const Case cases[] = {
      {"192.168.1.20", true, "192.168.1.20", true},
      {"0.0.0.0", true, "0.0.0.0", true},
      {"255.255.255.255", true, "255.255.255.255", true},
      {"::1", true, "::1"},
      {"::", true, "::"},
      {"fe80::1%12", true, "fe80::1%12"},
      {"FD12:0:0:0:0:0:0:5", true, "fd12::5"},
      {"2001:db8:0:0:1:0:0:1", true, "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", true, "2001:db8:0:1:1:1:1:1"},
      {"::ffff:10.0.0.5", true, "::ffff:10.0.0.5"},
      {"1:2:3:4:5:6:1.2.3.4", true, "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:6:7::", true, "1:2:3:4:5:6:7:0"},
      {"", false, ""},
      {"1.2.3", false, ""},
      {"1.2.3.4.5", false, ""},
      {"1.2.3.256", false, ""},
      {"01.2.3.4", false, ""},
      {"1.2.3.4%eth0", false, ""},
      {"1..2.3", false, ""},
      {"localhost", false, ""},
      {"fe80::1%", false, ""},
      {"%eth0", false, ""},
      {":::1", false, ""},
      {"1::2::3", false, ""},
      {"1:2:3:4:5:6:7:8:9", false, ""},
      {"1:2:3:4:5:6:7:8::", false, ""},
      {"12345::1", false, ""},
      {"1:", false, ""},
      {"::1.2.3", false, ""},
      {"[::1]", false, ""},
  };
  for (const auto& c : cases) {
    auto ip = ParseAddr(c.in);
    // An ASSERT, since the lines below read the result, which is empty after a failed parse.
    ASSERT_EQ(ip.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(ip->String(), c.text) << c.in;
    EXPECT_EQ(ip->Is4(), c.is4) << c.in;
  }
}

TEST(ParseAddr, MappedAddressUnmapsToPlainIPv4) {
  auto ip = ParseAddr("::ffff:10.0.0.5");
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ip->Is4In6());
  // Equality includes the family flag, so the mapped address equals the plain one only after
  // Unmap.
  EXPECT_EQ(ip->Unmap(), IPAddr::V4(10, 0, 0, 5));
  EXPECT_EQ(IPAddr::V4(10, 0, 0, 5).Unmap(), IPAddr::V4(10, 0, 0, 5));
}

TEST(SplitHostPort, Table) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view host, port;
  };
  // An empty host or an empty port is accepted here; the splitter judges only colons and brackets.
  // "::1" fails because what precedes its last colon holds another colon.
  const Case cases[] = {
      {"host:80", true, "host", "80"},
      {"1.2.3.4:", true, "1.2.3.4", ""},
      {"[::1]:8765", true, "::1", "8765"},
      {"[fe80::1%12]:51000", true, "fe80::1%12", "51000"},
      {":80", true, "", "80"},
      {"host", false, "", ""},
      {"[::1]", false, "", ""},
      {"::1", false, "", ""},
      {"[::1]x:80", false, "", ""},
      {"[::1", false, "", ""},
      {"a]:80", false, "", ""},
      {"[a[b]:80", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto hp = SplitHostPort(c.in);
    ASSERT_EQ(hp.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(hp->host, c.host) << c.in;
    EXPECT_EQ(hp->port, c.port) << c.in;
  }
}

TEST(ParseAddrPort, Table) {
  struct Case {
    std::string_view in;
    bool ok;
  };
  // Covers both ends of the port range and the bracket rule in both directions. Unlike in
  // SplitHostPort, an empty host or port is refused.
  const Case cases[] = {
      {"1.2.3.4:0", true},        {"1.2.3.4:65535", true},  {"[::1]:1", true},
      {"[fe80::1%eth0]:9", true}, {"1.2.3.4:65536", false}, {"1.2.3.4:", false},
      {"1.2.3.4:http", false},    {"[1.2.3.4]:80", false},  {"::1:80", false},
      {"1.2.3.4", false},         {":80", false},           {"[]:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAddrPort(c.in).has_value(), c.ok) << c.in;
}

TEST(ParsePrefixAddr, Table) {
  struct Case {
    std::string_view in;
    bool ok;
  };
  // Each family has its own limit, so 33 fails for IPv4 while 64 passes for IPv6. "/024" is
  // refused for its leading zero.
  const Case cases[] = {
      {"192.168.1.20/24", true}, {"fe80::1/64", true},    {"10.0.0.1/32", true},
      {"10.0.0.1/33", false},    {"10.0.0.1", false},     {"10.0.0.1/", false},
      {"10.0.0.1/024", false},   {"fe80::1%3/64", false}, {"garbage/8", false},
      {"::1/129", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePrefixAddr(c.in).has_value(), c.ok) << c.in;
}

}  // namespace
}  // namespace veltrano::netutil
