// Which addresses Veltrano serves and answers.
//
// Phones must reach the PC from the home network and from nowhere else. This
// package holds the small rules behind that: which IP addresses count as
// private, which of the PC's own addresses are home-network addresses and in
// what order of preference, on which addresses the network listeners open,
// and which Host header values are acceptable.
//
// Every function is free of shared state and safe to call from any thread.
// None but the Read forms reports an error: unparsable input answers false,
// and an unreadable interface list answers no home-network addresses.
// LANAddrs and BindAddrs read the interface list afresh on every call.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/netutil/ip.h"

namespace veltrano::netutil {

// One home-network address of this PC.
struct LANAddr {
  std::string IP;         // dotted IPv4, for example 192.168.1.20
  std::string Interface;  // the adapter's name as the system reports it
  bool Virtual = false;   // the adapter's name marks a virtual, VPN or tunnel adapter
  int rank = 0;           // order of preference from Rank; lower is better; not written

  friend bool operator==(const LANAddr&, const LANAddr&) = default;
};

// {"ip": ..., "interface": ..., "virtual": ...}
wire::Json ToJSON(const LANAddr& a);
Status Decode(const wire::Json& j, LANAddr& out, std::string_view path);

// Private: 10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7, fe80::/10 and
// loopback, with IPv4-mapped addresses taken as IPv4. Public addresses,
// 100.64/10, multicast and the unspecified addresses are not private.
bool IsPrivate(const IPAddr& ip);

// The peer address of a request, "host:port" or "[v6%zone]:port".
bool RemoteAllowed(std::string_view remote);
bool IsLoopback(std::string_view remote);

// True when the lower-cased adapter name contains a virtual-adapter marker
// ("vethernet", "virtualbox", "wsl", "vpn", "tun", ...).
bool IsVirtualName(std::string_view name);

// Preference of one address on one adapter: 10 for an ordinary 192.168
// network, 20 for 10/8, 30 for 172.16/12, 60 for 192.168.56/24 (host-only
// adapters), 90 for link-local, 50 otherwise; plus 100 on a virtual adapter.
// Answers the rank and whether the adapter is virtual.
std::pair<int, bool> Rank(const IPAddr& ip, std::string_view adapterName);

// One network interface as the system lists it.
struct NetInterface {
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  std::vector<std::string> Addrs;  // prefix texts such as "192.168.1.20/24", in system order
};

// Reads the system's interface list, in the system's order.
using InterfaceLister = std::function<Result<std::vector<NetInterface>>()>;
Result<std::vector<NetInterface>> SystemInterfaces();

// The PC's home-network IPv4 addresses, best first; equal ranks keep the
// system's order. Interfaces that are down or loopback are skipped.
std::vector<LANAddr> LANAddrs();
std::vector<LANAddr> LANAddrs(const InterfaceLister& list);

// "127.0.0.1" followed by every LANAddrs entry except link-local ones.
std::vector<std::string> BindAddrs();
std::vector<std::string> BindAddrs(const InterfaceLister& list);

// As LANAddrs and BindAddrs, but an interface list that cannot be read is an
// error instead of no addresses: whoever acts on a change (moves listeners,
// reissues the certificate) must not take a failed read, for example with
// every descriptor in use, for a PC that left its network.
Result<std::vector<LANAddr>> ReadLANAddrs(const InterfaceLister& list);
Result<std::vector<std::string>> ReadBindAddrs(const InterfaceLister& list);

// Whether a Host header value is one the PC answers to: a private IP
// literal, "localhost", or one of names (any case) alone or followed by
// ".local", ".lan" or ".home.arpa"; a port and one final dot are ignored.
bool HostAllowed(std::string_view host, const std::vector<std::string>& names);

}  // namespace veltrano::netutil
