/*
 * Decides which addresses count as home-network ones and builds the lists and checks on top of
 * that. IsPrivate is the base rule: the request checks parse a text and ask it, and ReadLANAddrs
 * uses it to filter what an InterfaceLister returns before Rank orders the rest. ReadBindAddrs
 * builds on ReadLANAddrs, and the forms without Read wrap these two and turn an error into a
 * fallback. HostAllowed applies the same rule to IP literals and compares other hosts with the
 * given names, also in their IDNA form.
 */
#include "internal/netutil/netutil.h"

#include <algorithm>
#include <array>
#include <string>

#include "internal/base/ascii.h"
#include "internal/netutil/idna.h"

namespace veltrano::netutil {
namespace {

// Only the network addresses are held here; the prefix length is given at each call of In and must
// match.
const IPAddr kNet10 = IPAddr::V4(10, 0, 0, 0);
const IPAddr kNet172 = IPAddr::V4(172, 16, 0, 0);
const IPAddr kNet192 = IPAddr::V4(192, 168, 0, 0);
const IPAddr kNetLinkLocal4 = IPAddr::V4(169, 254, 0, 0);
// The bytes not listed are zero. With 7 bits compared, this covers both fc and fd as first byte.
const IPAddr kNetULA = IPAddr::V6({0xfc});
const IPAddr kNetLinkLocal6 = IPAddr::V6({0xfe, 0x80});

// Entries must be in lower case, because IsVirtualName searches the lower-cased adapter name. They
// match anywhere in it, so "tun" finds "tun0".
constexpr std::array<std::string_view, 16> kVirtualFragments = {
    "vethernet", "virtualbox", "vmware",  "hyper-v", "wsl",       "docker", "vbox", "loopback",
    "tailscale", "zerotier",   "hamachi", "npcap",   "bluetooth", "vpn",    "tap-", "tun",
};

// Compares exactly, so host and name must already be in lower case. The length test comes first
// and makes the two substr calls cover the host completely: "desktop-7q.local" is 10 + 6
// characters.
bool EqualFoldSuffix(std::string_view host, std::string_view name, std::string_view suffix) {
  if (host.size() != name.size() + suffix.size()) return false;
  return host.substr(0, name.size()) == name && host.substr(name.size()) == suffix;
}

}  // namespace

namespace {

// rank has no entry, so it is neither written nor read.
constexpr auto kLANAddrFields = std::tuple{
    wire::Key("ip", &LANAddr::IP),
    wire::Key("interface", &LANAddr::Interface),
    wire::Key("virtual", &LANAddr::Virtual),
};

}  // namespace

wire::Json ToJSON(const LANAddr& a) { return wire::EncodeRecord(a, kLANAddrFields); }

Status Decode(const wire::Json& j, LANAddr& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "LANAddr", kLANAddrFields);
}

bool IsPrivate(const IPAddr& addr) {
  // In compares within one family only, so a mapped address must be unwrapped before it can match
  // the IPv4 networks.
  IPAddr ip = addr.Unmap();
  if (ip.IsLoopback()) return true;
  if (ip.Is4()) {
    return ip.In(kNet10, 8) || ip.In(kNet172, 12) || ip.In(kNet192, 16) ||
           ip.In(kNetLinkLocal4, 16);
  }
  return ip.In(kNetLinkLocal6, 10) || ip.In(kNetULA, 7);
}

bool RemoteAllowed(std::string_view remote) {
  if (auto ip = ParseAddrPort(remote)) return IsPrivate(*ip);
  auto hp = SplitHostPort(remote);
  if (!hp) return false;
  auto ip = ParseAddr(hp->host);
  return ip && IsPrivate(*ip);
}

bool IsLoopback(std::string_view remote) {
  auto hp = SplitHostPort(remote);
  if (!hp) return false;
  auto ip = ParseAddr(hp->host);
  return ip && ip->Unmap().IsLoopback();
}

bool IsVirtualName(std::string_view name) {
  std::string lower = ascii::Lower(name);
  for (auto frag : kVirtualFragments)
    if (lower.find(frag) != std::string::npos) return true;
  return false;
}

std::pair<int, bool> Rank(const IPAddr& addr, std::string_view adapterName) {
  IPAddr ip = addr.Unmap();
  // Stays at 50 for an address in none of the networks below, including any IPv6 address that is
  // not a mapped one.
  int rank = 50;
  if (ip.In(kNet192, 16)) {
    rank = ip.V4Bytes()[2] == 56 ? 60 : 10;
  } else if (ip.In(kNet10, 8)) {
    rank = 20;
  } else if (ip.In(kNet172, 12)) {
    rank = 30;
  } else if (ip.In(kNetLinkLocal4, 16)) {
    rank = 90;
  }
  bool virt = IsVirtualName(adapterName);
  // The largest base rank is 90 and the smallest 10, so every virtual adapter (110 and up) sorts
  // after every other one.
  if (virt) rank += 100;
  return {rank, virt};
}

std::vector<LANAddr> LANAddrs() { return LANAddrs(SystemInterfaces); }

std::vector<LANAddr> LANAddrs(const InterfaceLister& list) {
  auto addrs = ReadLANAddrs(list);
  return addrs.ok() ? std::move(*addrs) : std::vector<LANAddr>{};
}

Result<std::vector<LANAddr>> ReadLANAddrs(const InterfaceLister& list) {
  std::vector<LANAddr> out;
  auto ifaces = list();
  if (!ifaces.ok()) return ifaces.error();
  for (const auto& iface : *ifaces) {
    if (!iface.Up || iface.Loopback) continue;
    for (const auto& text : iface.Addrs) {
      auto parsed = ParsePrefixAddr(text);
      if (!parsed) continue;
      IPAddr ip = parsed->Unmap();
      if (!ip.Is4() || !IsPrivate(ip) || ip.IsLoopback()) continue;
      auto [rank, virt] = Rank(ip, iface.Name);
      out.push_back(LANAddr{ip.String(), iface.Name, virt, rank});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const LANAddr& a, const LANAddr& b) { return a.rank < b.rank; });
  return out;
}

std::vector<std::string> BindAddrs() { return BindAddrs(SystemInterfaces); }

std::vector<std::string> BindAddrs(const InterfaceLister& list) {
  auto addrs = ReadBindAddrs(list);
  return addrs.ok() ? std::move(*addrs) : std::vector<std::string>{"127.0.0.1"};
}

Result<std::vector<std::string>> ReadBindAddrs(const InterfaceLister& list) {
  auto lan = ReadLANAddrs(list);
  if (!lan.ok()) return lan.error();
  std::vector<std::string> out{"127.0.0.1"};
  for (auto& a : *lan)
    if (!a.IP.starts_with("169.254.")) out.push_back(std::move(a.IP));
  return out;
}

bool HostAllowed(std::string_view value, const std::vector<std::string>& names) {
  std::string_view host = value;
  // A value without a port, such as "::1" or "[::1]", does not split and is taken whole; the loops
  // below then remove its brackets.
  if (auto hp = SplitHostPort(value)) host = hp->host;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  // An IP literal is settled here and is not compared with names.
  if (auto ip = ParseAddr(host)) return IsPrivate(*ip);
  std::string h = ascii::Lower(host);
  if (h == "localhost") return true;
  auto matches = [&h](const std::string& name) {
    return h == name || EqualFoldSuffix(h, name, ".local") || EqualFoldSuffix(h, name, ".lan") ||
           EqualFoldSuffix(h, name, ".home.arpa");
  };
  for (const auto& n : names) {
    // With an empty name the suffix test would accept the bare host ".local".
    if (n.empty()) continue;
    if (matches(ascii::Lower(n))) return true;
    // A name beyond ASCII reaches us in its IDNA form ("xn--..."), as
    // browsers send it and as the certificate carries it.
    if (auto idna = HostToASCII(n); idna.ok() && matches(ascii::Lower(*idna))) return true;
  }
  return false;
}

}  // namespace veltrano::netutil
