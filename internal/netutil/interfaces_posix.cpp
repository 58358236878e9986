// The interface list from getifaddrs(3).
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/netutil/netutil.h"

namespace veltrano::netutil {
namespace {

int PrefixLen(const unsigned char* mask, int len) {
  int bits = 0;
  for (int i = 0; i < len; ++i) {
    unsigned char m = mask[i];
    while (m & 0x80) {
      ++bits;
      m = static_cast<unsigned char>(m << 1);
    }
    if (mask[i] != 0xff) break;
  }
  return bits;
}

// Prefix text of one address entry, or "" for families we do not list.
std::string PrefixText(const ifaddrs* ifa) {
  const sockaddr* sa = ifa->ifa_addr;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    // Without a netmask of the same family the address counts as a single host, /32 here and /128
    // for IPv6.
    int bits = 32;
    if (ifa->ifa_netmask != nullptr && ifa->ifa_netmask->sa_family == AF_INET) {
      const auto* m = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask);
      bits = PrefixLen(reinterpret_cast<const unsigned char*>(&m->sin_addr), 4);
    }
    return IPAddr::V4(b[0], b[1], b[2], b[3]).String() + "/" + std::to_string(bits);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    int bits = 128;
    if (ifa->ifa_netmask != nullptr && ifa->ifa_netmask->sa_family == AF_INET6) {
      const auto* m = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_netmask);
      bits = PrefixLen(reinterpret_cast<const unsigned char*>(&m->sin6_addr), 16);
    }
    return IPAddr::V6(bytes).String() + "/" + std::to_string(bits);
  }
  return {};
}

// if_nametoindex needs a socket of its own: without a descriptor to spare
// it fails as if the name were unknown, which would reorder the list.
bool OutOfDescriptors() {
  return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
}

// The interface's index, 0 when the name is no link's; false when it could
// not be asked.
bool IndexOf(const std::string& name, unsigned& index) {
  errno = 0;
  index = if_nametoindex(name.c_str());
  return index != 0 || !OutOfDescriptors();
}

// Address labels ("eth0:1") belong to their link ("eth0").
bool LinkName(const char* name, std::string& n) {
  n = name;
  unsigned index = 0;
  if (!IndexOf(n, index)) return false;
  if (index == 0) {
    if (auto colon = n.find(':'); colon != std::string::npos) n.resize(colon);
  }
  return true;
}

}  // namespace

Result<std::vector<NetInterface>> SystemInterfaces() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return Errorf("list interfaces: {}", std::strerror(errno));
  std::vector<NetInterface> out;
  std::vector<unsigned> index;
  bool asked = true;
  int why = 0;
  auto find = [&](const std::string& name) -> NetInterface& {
    for (auto& i : out)
      if (i.Name == name) return i;
    out.push_back(NetInterface{name, false, false, {}});
    unsigned idx = 0;
    if (!IndexOf(name, idx)) {
      asked = false;
      why = errno;
    }
    index.push_back(idx == 0 ? ~0u : idx);
    return out.back();
  };
  for (const ifaddrs* ifa = head; ifa != nullptr && asked; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr) continue;
    std::string link;
    if (!LinkName(ifa->ifa_name, link)) {
      asked = false;
      why = errno;
      break;
    }
    NetInterface& iface = find(link);
    iface.Up = iface.Up || (ifa->ifa_flags & IFF_UP) != 0;
    iface.Loopback = iface.Loopback || (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    if (ifa->ifa_addr == nullptr) continue;
    std::string text = PrefixText(ifa);
    if (!text.empty()) iface.Addrs.push_back(std::move(text));
  }
  freeifaddrs(head);
  if (!asked) return Errorf("list interfaces: {}", std::strerror(why));

  // The system's order is the interface index order.
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return index[a] < index[b]; });
  std::vector<NetInterface> sorted;
  sorted.reserve(out.size());
  for (auto i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace veltrano::netutil
