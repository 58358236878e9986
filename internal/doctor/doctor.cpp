/*
 * Turns what the probes and the phones reported into an ordered list of findings in plain words.
 * Diagnose ties it together: address lines come first, then the VPN, the firewall, the listeners
 * and the phones, each group built by its own function from the same Inputs. Adapter names and
 * address ranges are sorted into kinds early on, and later steps go by that kind instead of
 * looking at the address again. No state is kept between calls; a probe that has not finished
 * shows up as an empty optional and yields a placeholder line.
 */
#include "internal/doctor/doctor.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "internal/base/ascii.h"
#include "internal/netutil/ip.h"

namespace veltrano::doctor {

namespace {

bool StartsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}

bool ContainsAny(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (s.find(p) != std::string_view::npos) return true;
  return false;
}

// Starts in lower case and ends with a full stop because DescribePhone puts it after a colon and
// adds another sentence behind it.
constexpr std::string_view kCertSteps =
    "open the setup page again and tap Download certificate. iPhone: then Settings → General → "
    "VPN & Device Management → Veltrano Local CA → Install, and Settings → General → About → "
    "Certificate Trust Settings → turn it on. Android: Settings → Security → Encryption & "
    "credentials → Install a certificate → CA certificate → choose the downloaded file.";

}  // namespace

// The keys id, level, title and text are written even when the text is empty, as in the
// "Checking…" lines. The keys fix, command and action are left out when empty, so a reader must
// treat them as optional.
wire::Json ToJSON(const Finding& f) {
  wire::Json j = wire::Json::object();
  j["id"] = f.id;
  j["level"] = f.level;
  j["title"] = f.title;
  j["text"] = f.text;
  if (!f.fix.empty()) j["fix"] = f.fix;
  if (!f.command.empty()) j["command"] = f.command;
  if (!f.action.empty()) j["action"] = f.action;
  return j;
}

// Levels are compared as exact strings, so a new or misspelled level counts as no trouble.
bool Trouble(const Finding& f) { return f.level == "warn" || f.level == "bad"; }

// Works on the lower-cased name, so the lists must stay in lower case. Short tokens are matched
// only at the start, since "tun" anywhere would also hit "neptune"; longer product words may stand
// anywhere in the name. For example, "vEthernet (WSL)" matches no tunnel word and becomes
// virtualNet, and a name found in neither list, such as "eth0", is taken as physical.
Adapter AdapterOf(std::string_view name) {
  const std::string n = ascii::Lower(name);
  // Tunnels first: a "vEthernet" adapter may carry a VPN's name too.
  if (StartsWithAny(n, {"tun", "tap", "wg", "ppp", "ipsec", "utun", "gpd", "cscotun"}) ||
      ContainsAny(n, {"vpn", "wireguard", "tailscale", "zerotier", "openvpn", "anyconnect",
                      "fortinet", "forticlient", "globalprotect", "pangp", "nordlynx", "proton",
                      "hamachi", "wintun", "tap-windows", "juniper", "pulse secure"}))
    return Adapter::vpn;
  if (StartsWithAny(n, {"docker", "br-", "veth", "virbr", "vnet", "lxcbr", "lxdbr", "podman", "cni",
                        "flannel", "cali", "vboxnet", "vmnet", "incusbr", "kube"}) ||
      ContainsAny(n, {"vethernet", "hyper-v", "virtualbox", "vmware", "wsl", "default switch",
                      "host-only", "vbox"}))
    return Adapter::virtualNet;
  return Adapter::physical;
}

// The switch has no default, so a compiler that checks enum switches can point out a new Kind
// here. The words go inside brackets in the address titles and in the list of the "addr:none"
// finding.
std::string_view KindWord(Kind k) {
  switch (k) {
    case Kind::home:
      return "home network";
    case Kind::vpn:
      return "VPN";
    case Kind::virtualNet:
      return "virtual network";
    case Kind::linkLocal:
      return "link-local only";
    case Kind::notPrivate:
      return "not private";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

Kind KindOf(std::string_view ip, std::string_view adapterName) {
  const auto a = netutil::ParseAddr(ip);
  if (!a) return Kind::notPrivate;
  const netutil::IPAddr v = a->Unmap();
  switch (AdapterOf(adapterName)) {
    case Adapter::vpn:
      return Kind::vpn;
    case Adapter::virtualNet:
      return Kind::virtualNet;
    case Adapter::physical:
      break;
  }
  // Tested before the private check so that a self-assigned 169.254.x.x address gets its own kind,
  // and with it the advice about cable and router, whatever IsPrivate says of that range.
  if (v.In(netutil::IPAddr::V4(169, 254, 0, 0), 16)) return Kind::linkLocal;
  if (!netutil::IsPrivate(v)) return Kind::notPrivate;
  return Kind::home;
}

std::string Subnet(std::string_view ip, int prefix) {
  const auto a = netutil::ParseAddr(ip);
  if (!a || !a->Is4() || prefix < 0 || prefix > 32) return std::string(ip);
  auto b = a->V4Bytes();
  std::uint32_t v =
      (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For prefix 24
  // the shift is 8, which leaves the top 24 bits set.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
  v &= mask;
  return fmt::format("{}.{}.{}.{}/{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255, prefix);
}

// Flattens interfaces into one line per usable IPv4 address. Entries that don't parse, IPv6
// addresses and loopback addresses are skipped without a finding, so an empty result means that no
// interface has an address a phone could be sent to.
std::vector<AddrLine> Addresses(const std::vector<netutil::NetInterface>& ifs,
                                const std::set<std::string>& served, const std::string& qrIP) {
  std::vector<AddrLine> out;
  for (const auto& i : ifs) {
    if (!i.Up || i.Loopback) continue;
    for (const auto& text : i.Addrs) {
      auto a = netutil::ParsePrefixAddr(text);
      if (!a) continue;
      // An IPv4 address written in IPv6-mapped form is turned into plain IPv4 first; otherwise the
      // Is4 test on the next line would drop it.
      const netutil::IPAddr v = a->Unmap();
      if (!v.Is4() || v.IsLoopback()) continue;
      AddrLine l;
      l.Interface = i.Name;
      l.IP = v.String();
      const auto slash = text.find('/');
      l.Prefix = slash == std::string::npos ? 32 : std::atoi(text.c_str() + slash + 1);
      l.kind = KindOf(l.IP, i.Name);
      // This and the QR test compare text, so both inputs must spell addresses as String() does.
      l.served = served.contains(l.IP);
      l.qr = !qrIP.empty() && l.IP == qrIP;
      out.push_back(std::move(l));
    }
  }
  return out;
}

// Reads both kernel tables and returns each interface once, IPv4 ones first, in the order the
// routes appear. Lines with too few fields are skipped, so empty text gives an empty list.
std::vector<std::string> DefaultRouteInterfaces(std::string_view route,
                                                std::string_view ipv6Route) {
  std::vector<std::string> out;
  auto add = [&](std::string name) {
    // The loopback is left out because the IPv6 table can hold default entries on "lo" that carry
    // no traffic off the PC. The search keeps an interface with both an IPv4 and an IPv6 default
    // route from being listed twice.
    if (name.empty() || name == "lo") return;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  // Bits of the hexadecimal flags column. A route counts only when it is up and isn't a reject
  // route, which refuses traffic instead of carrying it.
  constexpr unsigned kUp = 0x1, kReject = 0x200;
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first
  // line names the columns.
  std::istringstream v4{std::string(route)};
  std::string line;
  bool header = true;
  while (std::getline(v4, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::istringstream f(line);
    std::string iface, dest, gw, flags, ref, use, metric, mask;
    if (!(f >> iface >> dest >> gw >> flags >> ref >> use >> metric >> mask)) continue;
    const unsigned fl = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
    if (dest == "00000000" && mask == "00000000" && (fl & kUp) && !(fl & kReject)) add(iface);
  }
  // dest destPrefix src srcPrefix nextHop metric refcnt use flags iface
  std::istringstream v6{std::string(ipv6Route)};
  // The IPv6 table has no heading line, so reading starts with the first line.
  while (std::getline(v6, line)) {
    std::istringstream f(line);
    std::string dest, plen, src, slen, hop, metric, ref, use, flags, iface;
    if (!(f >> dest >> plen >> src >> slen >> hop >> metric >> ref >> use >> flags >> iface))
      continue;
    const unsigned fl = static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16));
    // Thirty-two zero digits with prefix length "00" stand for ::/0. The prefix length is compared
    // as text because the kernel prints it as two hexadecimal digits.
    if (dest == std::string(32, '0') && plen == "00" && (fl & kUp) && !(fl & kReject)) add(iface);
  }
  return out;
}

// ---- Listeners ----

std::vector<Finding> ListenerFindings(const std::vector<ListenerCheck>& checks, int httpsPort,
                                      int httpPort) {
  // One finding per check, in the order given. The branches go from worst to best: both ports
  // silent, one silent, a certificate that fails, all well. The certificate is looked at only once
  // both ports answer, because without a completed handshake its result says nothing.
  std::vector<Finding> out;
  for (const auto& c : checks) {
    Finding f;
    f.id = "listen:" + c.IP;
    if (!c.httpsUp && !c.httpUp) {
      f.level = "bad";
      f.title = fmt::format("Nothing answers at {}", c.IP);
      f.text = fmt::format(
          "This PC tried to reach its own ports {} and {} at {} and got no answer: phones can’t "
          "either.",
          httpPort, httpsPort, c.IP);
      f.fix = fmt::format(
          "Quit Veltrano from the tray and start it again. If this stays, another program may use "
          "these ports: choose other ports under Settings.");
    } else if (!c.httpsUp || !c.httpUp) {
      // Exactly one port is down in this branch, so httpsUp alone tells which: if HTTPS answers,
      // the setup port is the silent one. The wording below rests on the same test.
      const int down = c.httpsUp ? httpPort : httpsPort;
      f.level = "bad";
      f.title = fmt::format("Port {} doesn’t answer at {}", down, c.IP);
      f.text = fmt::format("The {} listener at {}:{} is down, so phones can’t {}.",
                           c.httpsUp ? "setup" : "secure", c.IP, down,
                           c.httpsUp ? "open the setup page" : "open the app");
      f.fix =
          "Quit Veltrano from the tray and start it again. If this stays, another program may "
          "use that port: choose another one under Settings.";
    } else if (!c.certOK) {
      f.level = "bad";
      f.title = fmt::format("The certificate doesn’t cover {}", c.IP);
      f.text =
          fmt::format("A phone that opens https://{}:{} is told the page is not secure ({}).", c.IP,
                      httpsPort, c.certError.empty() ? "verification failed" : c.certError);
      f.fix =
          "Veltrano makes a new certificate when the PC’s addresses change; wait a few "
          "seconds, or quit Veltrano and start it again.";
    } else {
      f.level = "ok";
      f.title = fmt::format("Veltrano answers at {}", c.IP);
      f.text = fmt::format(
          "This PC reached its own setup page (port {}) and secure app (port {}) at {}, with a "
          "certificate that covers this address.",
          httpPort, httpsPort, c.IP);
    }
    out.push_back(std::move(f));
  }
  return out;
}

// ---- Phones ----

std::string Ago(Time then, Time now) {
  // Whole seconds, cut off rather than rounded: 59 gives "59 seconds ago", 119 "a minute ago" and
  // 120 "2 minutes ago". A time after now gives a negative count and reads "just now". There is no
  // larger unit, so two hours read "120 minutes ago".
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  if (s < 10) return "just now";
  if (s < 60) return fmt::format("{} seconds ago", s);
  if (s < 120) return "a minute ago";
  return fmt::format("{} minutes ago", s / 60);
}

// Picks one state per phone by the first match: a refusal that still stands, paired, known by its
// token, secure app opened, setup page opened, any other request. The order matters because a
// paired phone normally has the earlier steps set as well, and testing those first would report it
// as stuck.
Finding DescribePhone(const PhoneSteps& p, Time now) {
  Finding f;
  f.id = "phone:" + p.IP;
  // True when a happened and b either never did or came no later. A tie counts as after, so a
  // refusal at the same instant as a success still stands.
  const auto after = [](const std::optional<Time>& a, const std::optional<Time>& b) {
    return a && (!b || *a >= *b);
  };
  const std::string who = "The phone at " + p.IP;
  // Begins with a semicolon because it is hung on the end of a sentence, before the full stop; it
  // is empty when no last request is known.
  const std::string lastWords = p.last ? "; its last request came " + Ago(*p.last, now) : "";
  // A refusal counts only when the phone did not get through afterwards.
  const bool stillRefuses = p.refused && after(p.refused, p.secure) &&
                            after(p.refused, p.paired) && after(p.refused, p.device);
  // A refusal at 10:00 followed by a secure visit at 10:02 doesn't enter here: the phone got
  // through, and the branches below describe it.
  if (stillRefuses) {
    f.level = "warn";
    f.title = who + " refused the certificate";
    // "just now, then … just now" says the time once.
    const std::string setupAgo = p.setup ? Ago(*p.setup, now) : "";
    // The two ages are compared as words, not as times: 125 and 121 seconds both read "2 minutes
    // ago", and the second mention is dropped. If the setup page was opened after the refusal, or
    // not at all, the text speaks of the refusal alone, since "then refused" would give the wrong
    // order.
    const std::string refusedAgo = Ago(*p.refused, now);
    f.text = p.setup && *p.setup <= *p.refused
                 ? fmt::format("{} opened the setup page {}, then refused the certificate{}.", who,
                               setupAgo, setupAgo == refusedAgo ? "" : " " + refusedAgo)
                 : fmt::format("{} refused the certificate {}.", who, refusedAgo);
    f.fix = "Install the certificate on the phone: " + std::string(kCertSteps) +
            " Or on the warning page tap Advanced → Proceed.";
    return f;
  }
  // The time of pairing is known here; the device branch below has only a token to go by and so
  // names no time.
  if (p.paired) {
    f.level = "ok";
    f.title = who + " is paired";
    f.text = fmt::format("{} paired {}{}.", who, Ago(*p.paired, now), lastWords);
    return f;
  }
  if (p.device) {
    // Paired before this record began: its token says so.
    f.level = "ok";
    f.title = who + " is paired";
    f.text = fmt::format("{} is paired{}.", who, lastWords);
    return f;
  }
  if (p.secure) {
    f.level = "info";
    f.title = who + " opened the secure app";
    f.text = fmt::format("{} opened the secure app {}, but hasn’t paired yet{}.", who,
                         Ago(*p.secure, now), lastWords);
    f.fix = "Type the PIN shown on the Pair tab on the phone.";
    return f;
  }
  if (p.setup) {
    f.level = "info";
    f.title = who + " opened the setup page";
    f.text = fmt::format("{} opened the setup page {}, but hasn’t opened the secure app yet.", who,
                         Ago(*p.setup, now));
    f.fix = "On the phone, follow the setup page: install the certificate, then tap Continue.";
    return f;
  }
  // Reached when none of the steps above is recorded, so all that can be said is that the phone
  // reached the PC.
  f.level = "info";
  f.title = who + " made a request";
  f.text = who + " reached this PC" + (p.last ? " " + Ago(*p.last, now) : "") + ".";
  return f;
}

// ---- The report ----

namespace {

// Goes through the addresses twice, because the level of a link-local or public address depends on
// whether any home address is served, and that one may come later in the list.
std::vector<Finding> AddressFindings(const Inputs& in) {
  std::vector<Finding> out;
  bool anyServed = false;
  for (const auto& a : in.addrs) {
    // Both conditions are needed: a served address on a VPN or a virtual network gives a phone at
    // home nothing to connect to.
    if (a.served && a.kind == Kind::home) anyServed = true;
  }
  for (const auto& a : in.addrs) {
    Finding f;
    f.id = "addr:" + a.Interface + ":" + a.IP;
    f.title = fmt::format("{} — {} ({})", a.Interface, a.IP, KindWord(a.kind));
    const std::string qr = a.qr ? " The QR code uses this address." : "";
    switch (a.kind) {
      case Kind::home:
        f.level = a.served ? "ok" : "warn";
        f.text = a.served ? fmt::format("Phones on this network reach Veltrano at https://{}:{}.{}",
                                        a.IP, in.httpsPort, qr)
                          : fmt::format("Veltrano doesn’t listen on {} yet.", a.IP);
        if (!a.served) f.fix = "Wait a few seconds; Veltrano picks up new addresses by itself.";
        // The PC's own handshake with this address failed: say so here too
        // rather than promise what the listener line below takes back.
        if (a.served && in.listeners) {
          for (const auto& c : *in.listeners) {
            if (c.IP != a.IP || (c.httpsUp && c.httpUp && c.certOK)) continue;
            // Lowered only to info, because ListenerFindings is what rates the failed check itself
            // as bad and gives its fix.
            f.level = "info";
            f.text = fmt::format(
                "Veltrano is meant to answer phones here at https://{}:{}, but this PC’s own "
                "check of the address fails.{}",
                a.IP, in.httpsPort, qr);
          }
        }
        break;
      case Kind::vpn:
        // A tunnel address is harmless by itself and becomes a warning only when the QR code would
        // send phones to it. Virtual networks below follow the same rule.
        f.level = a.qr ? "warn" : "info";
        f.text = "A VPN tunnel: phones on your Wi-Fi can’t reach this address." + qr;
        if (a.qr)
          f.fix = "Connect the PC to your home Wi-Fi or Ethernet so the QR code can use it.";
        break;
      case Kind::virtualNet:
        f.level = a.qr ? "warn" : "info";
        f.text =
            "A network of containers or virtual machines inside this PC (a bridge such as "
            "Docker, Podman, libvirt, LXC, Hyper-V, VirtualBox or VMware): phones can’t "
            "reach it." +
            qr;
        if (a.qr)
          f.fix = "Connect the PC to your home Wi-Fi or Ethernet so the QR code can use it.";
        break;
      case Kind::linkLocal:
        // When another adapter already serves a home address, an unplugged or idle adapter is only
        // worth a note; otherwise it may be the reason why no phone gets in.
        f.level = anyServed ? "info" : "warn";
        f.text =
            "This adapter got no address from a router (169.254.x.x is what a PC gives "
            "itself). Veltrano doesn’t listen on such addresses.";
        f.fix = "Check the cable or the Wi-Fi connection of this adapter, or restart the router.";
        break;
      case Kind::notPrivate:
        f.level = anyServed ? "info" : "warn";
        f.text =
            "Not a home-network address. Veltrano serves only home-network addresses "
            "(192.168.x.x, 10.x.x.x, 172.16–31.x.x), so that nobody on the internet can "
            "reach the remote control of your PC.";
        if (!anyServed)
          f.fix = "Connect the PC and the phone to the same home router (Wi-Fi or Ethernet).";
        break;
    }
    out.push_back(std::move(f));
  }
  // Added after the lines for single addresses, as the one bad finding of this group. It also
  // covers an empty list, for which the loop above wrote nothing.
  if (!anyServed) {
    Finding f;
    f.id = "addr:none";
    f.level = "bad";
    f.title = "No home-network address";
    if (in.addrs.empty()) {
      f.text =
          "This PC has no network connection that is up, so a phone has no address to go to "
          "and no QR code can be made.";
    } else {
      std::vector<std::string> why;
      for (const auto& a : in.addrs)
        why.push_back(fmt::format("{} has {} ({})", a.Interface, a.IP, KindWord(a.kind)));
      std::string list;
      for (std::size_t i = 0; i < why.size(); ++i) list += (i ? "; " : "") + why[i];
      f.text = "No adapter has an address on a home network that a phone could reach: " + list +
               ". So no QR code can be given.";
    }
    f.fix =
        "Connect this PC to the same Wi-Fi or Ethernet router as the phone. Veltrano notices "
        "the new address by itself.";
    out.push_back(std::move(f));
  }
  return out;
}

// Gives at most one finding. A default route through a VPN is the stronger sign and wins with a
// warning; a tunnel that is merely up gives an info line, and without either the list stays empty.
std::vector<Finding> VPNFindings(const Inputs& in) {
  std::vector<Finding> out;
  std::vector<std::string> up;
  for (const auto& a : in.addrs)
    if (a.kind == Kind::vpn && std::find(up.begin(), up.end(), a.Interface) == up.end())
      up.push_back(a.Interface);
  // Routes arrive as bare interface names, so AdapterOf classifies them again here. If several
  // belong to VPNs, the last one is named.
  std::string through;
  for (const auto& r : in.defaultRoutes)
    if (AdapterOf(r) == Adapter::vpn) through = r;
  constexpr std::string_view kAllow =
      "Many VPN clients block the home network while they are connected. In the VPN app turn on "
      "“Allow LAN access” (also called “Local network sharing” or “Allow local network”), or "
      "disconnect the VPN while you use Veltrano.";
  if (!through.empty()) {
    // The strings are matched to Finding by position: id, level, title, text, fix, command,
    // action. All are strings, so a changed field order in the struct would still compile and put
    // the words in the wrong places.
    out.push_back(Finding{"vpn", "warn",
                          fmt::format("All traffic goes through the VPN {}", through),
                          "The PC’s default route goes through a VPN, so its answers to phones "
                          "may go into the tunnel instead of to your home network.",
                          std::string(kAllow), "", ""});
  } else if (!up.empty()) {
    out.push_back(Finding{"vpn", "info", fmt::format("A VPN is connected ({})", up.front()),
                          "The default route doesn’t go through it, but a VPN that is up can still "
                          "block the home network.",
                          std::string(kAllow), "", ""});
  }
  return out;
}

}  // namespace

// The order of the groups is part of the wording: the last finding here sends the reader to "the
// firewall lines above", so the firewall must stay ahead of the phones.
std::vector<Finding> Diagnose(const Inputs& in) {
  std::vector<Finding> out = AddressFindings(in);
  for (auto& f : VPNFindings(in)) out.push_back(std::move(f));

  std::vector<int> ports{in.httpPort, in.httpsPort};
  std::vector<std::string> subnets;
  std::set<std::string> servedAdapters;
  for (const auto& a : in.addrs) {
    if (!a.served || a.kind != Kind::home) continue;
    servedAdapters.insert(a.Interface);
    std::string s = Subnet(a.IP, a.Prefix);
    if (std::find(subnets.begin(), subnets.end(), s) == subnets.end()) subnets.push_back(s);
  }
  // Only the result for the platform in use counts; the other optional is ignored even if it is
  // set. This test is also what allows the dereferences in the branches below.
  const bool fwChecked = in.windows ? in.windowsFirewall.has_value() : in.linuxFirewall.has_value();
  if (!fwChecked) {
    out.push_back(Finding{"firewall", "info", "Checking the firewall…", "", "", "", ""});
  } else if (in.windows) {
    for (auto& f : WindowsFirewallFindings(*in.windowsFirewall, in.exe, ports, servedAdapters))
      out.push_back(std::move(f));
  } else {
    for (auto& f : LinuxFirewallFindings(*in.linuxFirewall, ports, subnets))
      out.push_back(std::move(f));
  }

  // An empty optional means the check hasn't finished, while an empty list means it ran and found
  // nothing to report; only the first gets the placeholder.
  if (!in.listeners) {
    out.push_back(Finding{"listen", "info", "Checking the listeners…", "", "", "", ""});
  } else {
    // The listeners are checked every few seconds, the addresses at each
    // report: an address that went since then has no line of its own.
    std::vector<ListenerCheck> current;
    for (const auto& c : *in.listeners)
      if (in.served.contains(c.IP)) current.push_back(c);
    for (auto& f : ListenerFindings(current, in.httpsPort, in.httpPort))
      out.push_back(std::move(f));
  }

  // One phone whose last request came at or after the QR code's start is enough; requests from
  // before it don't count.
  bool seenSinceQR = false;
  for (const auto& p : in.phones) {
    out.push_back(DescribePhone(p, in.now));
    if (in.qrSince && p.last && *p.last >= *in.qrSince) seenSinceQR = true;
  }
  // The minute gives someone time to scan the code before a warning appears. With a code shown at
  // 10:00 and a phone last seen at 9:59, nothing is added at 10:00:59, and the warning comes from
  // 10:01 on. Without a QR code it can't appear.
  if (in.qrSince && !seenSinceQR && in.now - *in.qrSince >= std::chrono::minutes(1)) {
    out.push_back(Finding{
        "phones:none", "warn", "No phone has reached this PC since the QR code was shown",
        fmt::format("The QR code has been offered since {}, and no phone has opened it. That "
                    "usually means the phone is on a guest network, the router keeps devices "
                    "apart (“AP isolation” or “client isolation”), or a firewall blocks Veltrano.",
                    Ago(*in.qrSince, in.now)),
        "Put the phone on the same Wi-Fi as this PC (not a guest network), turn off AP isolation "
        "in the router’s settings, and check the firewall lines above.",
        "", ""});
  }
  return out;
}

}  // namespace veltrano::doctor
