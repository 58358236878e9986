/*
 * Checks the address rules, the ranking, the interface filtering and the Host check, mostly
 * through tables of inputs with the expected answer. The list tests feed made-up interfaces
 * through Fixed or a failing lister, so their results do not depend on the machine.
 * ListsLoopbackAsLoopback is the exception: it reads the real interface list.
 */
#include "internal/netutil/netutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace veltrano::netutil {
namespace {

using ::testing::ElementsAre;

// The lambda owns the list and hands out a fresh copy on each call, so one lister can serve both
// LANAddrs and BindAddrs in a test.
InterfaceLister Fixed(std::vector<NetInterface> list) {
  return [list] { return Result<std::vector<NetInterface>>(list); };
}

TEST(IsPrivate, Table) {
  struct Case {
    std::string_view ip;
    bool want;
  };
  // Many rows sit at the edges of a range. 172.31 is the last block of 172.16/12 and 172.32 lies
  // just outside; febf is the last start of fe80::/10, while fec0 differs in the tenth bit. fe00
  // falls between fc00::/7 and fe80::/10.
  const Case cases[] = {
      {"10.0.0.1", true},         {"10.255.255.255", true},
      {"172.16.0.1", true},       {"172.31.255.255", true},
      {"172.32.0.1", false},      {"172.15.255.255", false},
      {"192.168.0.1", true},      {"192.169.0.1", false},
      {"169.254.10.5", true},     {"127.0.0.1", true},
      {"127.5.6.7", true},        {"::1", true},
      {"fe80::1", true},          {"febf::1", true},
      {"fec0::1", false},         {"fd00::1", true},
      {"fc00::1", true},          {"fe00::1", false},
      {"::ffff:10.0.0.5", true},  {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", true}, {"8.8.8.8", false},
      {"100.64.0.7", false},      {"224.0.0.1", false},
      {"0.0.0.0", false},         {"::", false},
      {"2001:db8::1", false},     {"ff02::1", false},
  };
  for (const auto& c : cases) {
    auto ip = ParseAddr(c.ip);
    // Ends the test here on a text that does not parse, since the next line dereferences ip.
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(IsPrivate(*ip), c.want) << c.ip;
  }
}

TEST(RemoteAllowed, Table) {
  struct Case {
    std::string_view remote;
    bool want;
  };
  const Case cases[] = {
      {"192.168.1.30:51000", true},
      {"[fe80::1%12]:51000", true},
      {"[fd12::5]:443", true},
      {"127.0.0.1:3000", true},
      {"[::ffff:10.0.0.5]:80", true},
      {"[::1]:8765", true},
      {"8.8.8.8:443", false},
      {"100.64.0.7:1", false},
      {"[::ffff:8.8.8.8]:80", false},
      {"[2001:db8::1]:443", false},
      {"192.168.1.30", false},
      {"", false},
      {"garbage:80", false},
      {"::1", false},
      // A port that is not a number still names a private host.
      {"10.0.0.2:http", true},
      {"[10.0.0.2]:80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteAllowed(c.remote), c.want) << c.remote;
}

TEST(IsLoopback, Table) {
  struct Case {
    std::string_view remote;
    bool want;
  };
  // All of 127/8 counts, also in mapped form. "localhost:80" is false because the host is only
  // parsed as an address, never looked up.
  const Case cases[] = {
      {"127.0.0.1:80", true},
      {"127.9.9.9:1", true},
      {"[::1]:80", true},
      {"[::ffff:127.0.0.1]:80", true},
      {"192.168.1.2:80", false},
      {"[fe80::1]:80", false},
      {"127.0.0.1", false},
      {"localhost:80", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopback(c.remote), c.want) << c.remote;
}

TEST(Rank, Table) {
  struct Case {
    std::string_view ip, adapter;
    int rank;
    bool virt;
  };
  const Case cases[] = {
      {"192.168.1.20", "Wi-Fi", 10, false},
      {"192.168.56.1", "Ethernet 2", 60, false},
      {"192.168.56.1", "VirtualBox Host-Only Network", 160, true},
      {"10.1.2.3", "Ethernet", 20, false},
      {"172.20.0.1", "vEthernet (WSL)", 130, true},
      {"172.16.5.5", "eth0", 30, false},
      {"169.254.10.5", "Ethernet", 90, false},
      {"100.64.0.7", "Tailscale", 150, true},
      {"::ffff:192.168.1.4", "Wi-Fi", 10, false},
      {"10.8.0.2", "OpenVPN TAP-Windows6", 120, true},
      {"10.8.0.3", "tun0", 120, true},
      {"10.0.0.9", "Bluetooth Network Connection", 120, true},
  };
  for (const auto& c : cases) {
    auto ip = ParseAddr(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    auto [rank, virt] = Rank(*ip, c.adapter);
    EXPECT_EQ(rank, c.rank) << c.ip << " on " << c.adapter;
    EXPECT_EQ(virt, c.virt) << c.ip << " on " << c.adapter;
  }
  // The markers are in lower case, so this passes only if the name is lower-cased before the
  // search.
  EXPECT_TRUE(IsVirtualName("DOCKER0"));
  EXPECT_FALSE(IsVirtualName("Wi-Fi"));
}

TEST(LANAddrs, PrefersPhysicalHomeNetworks) {
  // Listed in nearly the reverse of the expected order, so the result shows that ranking and not
  // list order decides. The IPv6 entries must vanish, as only IPv4 addresses are kept.
  auto list = Fixed({
      {"vEthernet (WSL)", true, false, {"172.20.0.1/20", "fe80::1/64"}},
      {"Ethernet 2", true, false, {"192.168.56.1/24"}},
      {"Wi-Fi", true, false, {"fd00::5/64", "192.168.1.20/24"}},
  });
  EXPECT_THAT(LANAddrs(list), ElementsAre(LANAddr{"192.168.1.20", "Wi-Fi", false, 10},
                                          LANAddr{"192.168.56.1", "Ethernet 2", false, 60},
                                          LANAddr{"172.20.0.1", "vEthernet (WSL)", true, 130}));
  EXPECT_THAT(BindAddrs(list),
              ElementsAre("127.0.0.1", "192.168.1.20", "192.168.56.1", "172.20.0.1"));
}

TEST(LANAddrs, FiltersAndKeepsSystemOrderForEqualRanks) {
  auto list = Fixed({
      {"lo", true, true, {"127.0.0.1/8", "::1/128"}},
      {"down0", false, false, {"192.168.9.9/24"}},
      {"eth1", true, false, {"192.168.2.2/24", "not-an-address", "192.168.3.3", "8.8.8.8/24"}},
      {"eth0", true, false, {"::ffff:192.168.1.1/120", "192.168.0.1/24"}},
      {"ll", true, false, {"169.254.10.5/16", "fe80::2/64"}},
      {"odd", true, false, {"127.0.0.2/8", "100.64.0.1/10"}},
  });
  auto got = LANAddrs(list);
  EXPECT_THAT(got, ElementsAre(LANAddr{"192.168.2.2", "eth1", false, 10},
                               LANAddr{"192.168.1.1", "eth0", false, 10},
                               LANAddr{"192.168.0.1", "eth0", false, 10},
                               LANAddr{"169.254.10.5", "ll", false, 90}));
  // The link-local address listed above is missing here, because no listener is to open on it.
  EXPECT_THAT(BindAddrs(list),
              ElementsAre("127.0.0.1", "192.168.2.2", "192.168.1.1", "192.168.0.1"));
}

TEST(LANAddrs, UnreadableListGivesOnlyLoopbackBind) {
  // Stands for a system that refuses to list its interfaces.
  InterfaceLister broken = [] {
    return Result<std::vector<NetInterface>>(Error("list interfaces: denied"));
  };
  EXPECT_TRUE(LANAddrs(broken).empty());
  EXPECT_THAT(BindAddrs(broken), ElementsAre("127.0.0.1"));
  // The Read forms tell the failure from a PC without a network.
  auto lan = ReadLANAddrs(broken);
  // Must hold before error() is read on the next line.
  ASSERT_FALSE(lan.ok());
  EXPECT_EQ(lan.error().message(), "list interfaces: denied");
  EXPECT_FALSE(ReadBindAddrs(broken).ok());
}

TEST(LANAddrs, JSONLeavesRankOut) {
  LANAddr a{"192.168.1.20", "Wi-Fi", false, 10};
  // Compares the whole text, so an extra field or another field order fails as well.
  EXPECT_EQ(wire::Encode(ToJSON(a)),
            R"({"ip":"192.168.1.20","interface":"Wi-Fi","virtual":false})");
  LANAddr back;
  ASSERT_TRUE(Decode(ToJSON(a), back, "addr").ok());
  // The rank 10 of a is lost on the way and back keeps its default 0. The extra parentheses keep
  // the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(back, (LANAddr{"192.168.1.20", "Wi-Fi", false, 0}));
}

TEST(SystemInterfaces, ListsLoopbackAsLoopback) {
  auto list = SystemInterfaces();
  ASSERT_TRUE(list.ok()) << list.error().message();
  bool sawLoopback = false;
  for (const auto& i : *list) {
    if (!i.Loopback) continue;
    // The entry may be on any loopback interface, so the flag gathers over all of them. The text
    // must carry the prefix length 8, which also checks how the netmask or prefix is read.
    for (const auto& a : i.Addrs) sawLoopback = sawLoopback || a == "127.0.0.1/8";
  }
  EXPECT_TRUE(sawLoopback);
  for (const auto& a : LANAddrs()) EXPECT_NE(a.IP, "127.0.0.1");
  EXPECT_EQ(BindAddrs().front(), "127.0.0.1");
}

TEST(HostAllowed, Table) {
  const std::vector<std::string> names{"DESKTOP-7Q"};
  const std::vector<std::string> none;
  // The empty name must match nothing, yet must not stop the search before "pc".
  const std::vector<std::string> withEmpty{"", "pc"};
  // Punycode sees "büro-pc" after lower-casing and gives "bro-pc-3ya", the form used in the rows
  // below.
  const std::vector<std::string> unicode{"Büro-PC"};
  struct Case {
    std::string_view host;
    const std::vector<std::string>* names;
    bool want;
  };
  // The rows "[]", "[[]]", "." and ":8765" are left with an empty host once brackets, final dot
  // and port are gone. A known name counts only alone or with exactly one accepted suffix, so
  // neither a longer ending nor an extra leading letter passes. With no names at all, "localhost"
  // and private IP literals are still accepted.
  const Case cases[] = {
      {"desktop-7q:8765", &names, true},
      {"Desktop-7Q.local", &names, true},
      {"desktop-7q.lan.", &names, true},
      {"desktop-7q.home.arpa:8764", &names, true},
      {"localhost:8766", &names, true},
      {"LOCALHOST", &names, true},
      {"[::1]:8765", &names, true},
      {"[::1]", &names, true},
      {"::1", &names, true},
      {"192.168.1.20:8765", &names, true},
      {"[fe80::1%4]:8765", &names, true},
      {"desktop-7q.office", &names, false},
      {"desktop-7q.local.evil.com", &names, false},
      {"xdesktop-7q", &names, false},
      {"8.8.8.8", &names, false},
      {"8.8.8.8:443", &names, false},
      {"", &names, false},
      {"[]", &names, false},
      {"[[]]", &names, false},
      {".", &names, false},
      {":8765", &names, false},
      {"desktop-7q", &none, false},
      {"localhost", &none, true},
      {"10.0.0.5", &none, true},
      {"local", &withEmpty, false},
      {"pc.lan", &withEmpty, true},
      {"xn--bro-pc-3ya:8765", &unicode, true},
      {"XN--BRO-PC-3YA.local", &unicode, true},
      {"xn--bro-pc-3ya.evil.com", &unicode, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, *c.names), c.want) << c.host;
}

}  // namespace
}  // namespace veltrano::netutil
