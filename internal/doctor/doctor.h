// The connection check: why a phone may not reach this PC, in plain words.
//
// Everything in this header is a pure decision: it takes what the probes saw
// (probe.h) and what phones did (journal.h) and answers findings, each a
// line of plain words with its fix. Nothing here touches the system, so the
// decisions are tested as tables on every platform, the Windows ones
// included. All functions are free of shared state and safe on any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/jsonwire.h"
#include "internal/base/timefmt.h"
#include "internal/netutil/netutil.h"

namespace veltrano::doctor {

// One line of the check. Level "ok" (works), "info" (worth knowing), "warn"
// (may stop a phone), "bad" (stops every phone).
struct Finding {
  std::string id;       // stable name of the check, e.g. "addr:eth0:192.168.1.20", "vpn"
  std::string level;    // ok, info, warn, bad
  std::string title;    // one short line
  std::string text;     // what it means, in plain words
  std::string fix;      // what to do, or empty
  std::string command;  // an exact command to run, or empty
  std::string action;   // a button the page offers ("firewall-fix"), or empty
};
wire::Json ToJSON(const Finding& f);
// warn or bad: a phone may not reach the PC.
bool Trouble(const Finding& f);

// ---- Addresses ----

// What an adapter is, from its name (and on Windows its description).
enum class Adapter { physical, vpn, virtualNet };
Adapter AdapterOf(std::string_view name);

// What one address on one adapter is to a phone on the home network.
enum class Kind { home, vpn, virtualNet, linkLocal, notPrivate };
std::string_view KindWord(Kind k);
// The address (IPv4 dotted text) on an adapter of that name.
Kind KindOf(std::string_view ip, std::string_view adapterName);

// One IPv4 address of one interface that is up, as the check sees it.
struct AddrLine {
  std::string Interface;
  std::string IP;
  int Prefix = 32;
  Kind kind = Kind::home;
  bool served = false;  // a listener is meant to be open on it
  bool qr = false;      // the QR code carries it
};

// Every IPv4 address of every interface that is up and not loopback, in the
// system's order. served lists the addresses the listeners are meant for;
// qrIP is the address the QR code uses ("" when none).
std::vector<AddrLine> Addresses(const std::vector<netutil::NetInterface>& ifs,
                                const std::set<std::string>& served, const std::string& qrIP);

// The network of an address and prefix, "192.168.1.0/24".
std::string Subnet(std::string_view ip, int prefix);

// ---- Routes ----

// The interfaces that carry a default route, from the text of
// /proc/net/route and /proc/net/ipv6_route (either may be empty).
std::vector<std::string> DefaultRouteInterfaces(std::string_view route, std::string_view ipv6Route);

// ---- Firewall, Linux ----

// What a command printed and how it ended.
struct CommandOutput {
  bool ran = false;  // false: the program is not installed or could not start
  int code = -1;     // exit status; -1 when it did not end in time
  std::string text;  // what it printed (output and errors together)
};

struct LinuxFirewall {
  CommandOutput ufw;                // `ufw status`
  CommandOutput firewalldState;     // `firewall-cmd --state`
  CommandOutput firewalldPorts;     // `firewall-cmd --list-ports`
  CommandOutput firewalldServices;  // `firewall-cmd --list-services`
};

// From `ufw status`: whether ufw is active (nullopt when the output says
// neither, for example without the rights to ask) and whether an allow rule
// lets this TCP port in.
std::optional<bool> UfwActive(std::string_view status);
bool UfwAllows(std::string_view status, int port);
// From `firewall-cmd --list-ports` and `--list-services`: whether this TCP
// port is open in the default zone.
bool FirewalldAllows(std::string_view ports, std::string_view services, int port);

// The firewall findings for the phone and setup ports; subnets are the home
// networks the allow command is narrowed to (empty: from anywhere).
std::vector<Finding> LinuxFirewallFindings(const LinuxFirewall& fw, const std::vector<int>& ports,
                                           const std::vector<std::string>& subnets);

// ---- Firewall, Windows ----

enum class NetCategory { publicNet, privateNet, domain };
// Firewall profile bits, as the firewall policy numbers them.
inline constexpr int kProfileDomain = 1, kProfilePrivate = 2, kProfilePublic = 4;
int ProfileOf(NetCategory c);

struct WinNetwork {
  std::string Name;                   // "Home-WiFi"
  std::vector<std::string> Adapters;  // adapter names of the connections in it
  NetCategory category = NetCategory::publicNet;
  int interfaceIndex = 0;  // of its first connection, for the fix
};

struct WinRule {
  std::string Name;
  bool enabled = true;
  bool inbound = true;
  bool allow = true;
  int profiles = 7;         // bits above; 7 or 0x7fffffff for all
  std::string application;  // full path, empty for any program
  std::string localPorts;   // "8765", "8764-8766", "8764,8765", "*" or empty for any
  int protocol = 6;         // 6 TCP, 17 UDP, 256 any
};

struct WindowsFirewall {
  bool read = false;        // the policy could be read
  int enabledProfiles = 7;  // profiles whose firewall is on
  int blockAllInbound = 0;  // profiles that block every inbound connection
  std::vector<WinNetwork> networks;
  std::vector<WinRule> rules;
};

// Whether the rules let the program in on that profile for every port:
// an enabled inbound allow rule for the program or the ports (TCP or any
// protocol) on the profile, and no enabled inbound block rule that matches.
bool WindowsAllows(const WindowsFirewall& fw, int profile, std::string_view exe,
                   const std::vector<int>& ports);
// Findings per served network: its category and whether the firewall lets
// veltrano.exe in there. servedAdapters names the adapters of served
// addresses; the "firewall-fix" action is offered when something is missing.
std::vector<Finding> WindowsFirewallFindings(const WindowsFirewall& fw, std::string_view exe,
                                             const std::vector<int>& ports,
                                             const std::set<std::string>& servedAdapters);

// The arguments of the installer's netsh call: an allow rule for the
// program on private networks. The path is our own executable's.
std::string FirewallRuleArgs(std::string_view exe);

// The "Fix" button runs this program again, elevated, with one of two fixed
// command lines. The elevated copy takes nothing else from its caller: it
// finds its own path and the networks itself.
inline constexpr std::string_view kFixFirewall = "--fix-firewall";
// "--fix-firewall", or "--fix-firewall private" to set home networks to
// Private as well.
std::string FixArguments(bool makePrivate);
// The elevated copy's reading of the arguments after kFixFirewall: whether to
// set networks to Private, or nullopt for anything but the two forms.
std::optional<bool> ParseFixArguments(const std::vector<std::string>& args);
// The rule the fix adds: inbound, allow, the program on any port and
// protocol, private networks only.
WinRule FixRule(std::string_view exe);
// Whether the fix must add its rule: no enabled rule already lets the
// program in on private networks on every port (a second click adds nothing).
bool NeedsFixRule(const WindowsFirewall& fw, std::string_view exe);
// Whether the fix sets this network to Private: it is public and holds an
// adapter with a home-network address.
bool MakePrivate(const WinNetwork& n, const std::set<std::string>& homeAdapters);
// The elevated copy's exit statuses, and its caller's words for each ("" for
// kFixDone).
inline constexpr int kFixDone = 0, kFixUsage = 2, kFixNoPolicy = 3, kFixRuleFailed = 4,
                     kFixCategoryFailed = 5;
std::string FixFailure(int status);

// ---- Listeners ----

struct ListenerCheck {
  std::string IP;
  bool httpsUp = false;   // a TLS handshake completed on httpsPort
  bool httpUp = false;    // a TCP connection opened on httpPort
  bool certOK = false;    // the chain verified against our authority and covers IP
  std::string certError;  // why not, in the verifier's words
};

std::vector<Finding> ListenerFindings(const std::vector<ListenerCheck>& checks, int httpsPort,
                                      int httpPort);

// ---- Phones ----

// The steps one phone address reached, each when it last did.
struct PhoneSteps {
  std::string IP;
  std::optional<Time> setup;    // opened the setup page over plain HTTP
  std::optional<Time> refused;  // refused the certificate during the handshake
  int alert = 0;                // the TLS alert it sent
  std::optional<Time> secure;   // opened the secure app
  std::optional<Time> paired;   // paired
  std::optional<Time> last;     // its last request of any kind
  std::optional<Time> device;   // its last request with a paired device's token
};

// "just now", "40 seconds ago", "a minute ago", "5 minutes ago".
std::string Ago(Time then, Time now);
// One phone in words, with what to do when it is stuck.
Finding DescribePhone(const PhoneSteps& p, Time now);

// ---- The whole report ----

struct Inputs {
  Time now;
  int httpsPort = 8765;
  int httpPort = 8764;
  bool windows = false;
  std::string exe;
  std::vector<AddrLine> addrs;
  std::vector<std::string> defaultRoutes;
  std::optional<LinuxFirewall> linuxFirewall;      // none: not checked yet
  std::optional<WindowsFirewall> windowsFirewall;  // none: not checked yet
  std::optional<std::vector<ListenerCheck>> listeners;
  std::set<std::string> served;  // the addresses listened on now
  std::vector<PhoneSteps> phones;
  std::optional<Time> qrSince;  // a QR code has been offered since then
};

std::vector<Finding> Diagnose(const Inputs& in);

}  // namespace veltrano::doctor
