// The interface list from GetAdaptersAddresses, named by each adapter's
// friendly name ("Wi-Fi", "vEthernet (WSL)") as the network settings show it.
// winsock2.h must come before iphlpapi.h and windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "internal/base/utf8.h"
#include "internal/netutil/netutil.h"

namespace veltrano::netutil {
namespace {

std::string Utf8(const wchar_t* w) { return w ? utf8::Narrow(w) : std::string(); }

// Gives the same "address/bits" text as the POSIX list, which ParsePrefixAddr reads back. The
// address bytes are in network order, so b[0] is the first field. An IPv6 scope is left out, and
// other families give an empty text that the caller skips.
std::string PrefixText(const IP_ADAPTER_UNICAST_ADDRESS* ua) {
  const SOCKADDR* sa = ua->Address.lpSockaddr;
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const SOCKADDR_IN*>(sa);
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    return IPAddr::V4(b[0], b[1], b[2], b[3]).String() + "/" +
           std::to_string(static_cast<int>(ua->OnLinkPrefixLength));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const SOCKADDR_IN6*>(sa);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, 16);
    return IPAddr::V6(bytes).String() + "/" +
           std::to_string(static_cast<int>(ua->OnLinkPrefixLength));
  }
  return {};
}

}  // namespace

Result<std::vector<NetInterface>> SystemInterfaces() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // On overflow the call stores the size it needs in size, and the next round allocates that much.
  // The list can grow between two calls, hence several rounds; if the last one still overflows,
  // the code falls through to the error below.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // No addresses at all is a valid answer, kept apart from a failed read.
  if (rc == ERROR_NO_DATA) return std::vector<NetInterface>{};
  if (rc != ERROR_SUCCESS) return Errorf("list interfaces: error {}", static_cast<unsigned>(rc));

  std::vector<NetInterface> out;
  // The entries and the strings they point to live inside buf, so buf must outlast this loop; what
  // goes into out is copied.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    NetInterface iface;
    iface.Name = Utf8(a->FriendlyName);
    iface.Up = a->OperStatus == IfOperStatusUp;
    iface.Loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* ua = a->FirstUnicastAddress; ua != nullptr; ua = ua->Next) {
      std::string text = PrefixText(ua);
      if (!text.empty()) iface.Addrs.push_back(std::move(text));
    }
    out.push_back(std::move(iface));
  }
  return out;
}

}  // namespace veltrano::netutil
