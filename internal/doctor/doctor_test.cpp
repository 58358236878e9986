/*
 * Checks the connection doctor from hand-built inputs. Pure helpers turn addresses, routing tables
 * and firewall listings into plain values, and further functions turn such values into findings
 * with an id, level, text and suggested fix. Diagnose gathers many of these into one report, so
 * several tests fill an Inputs, run it and look a finding up by id. The Journal tests feed network
 * events in under a clock they move themselves, and one passes the resulting phones on to
 * Diagnose. Most tests are tables of cases, where the order of the fields in a row carries its
 * meaning.
 */
#include "internal/doctor/doctor.h"

#include <gtest/gtest.h>

#include "internal/doctor/journal.h"

namespace veltrano::doctor {
namespace {

using namespace std::chrono_literals;

// Returns a pointer into the caller's vector, or null when no finding has the id. The vector must
// outlive the pointer, which is why callers keep the findings in a local variable or use the
// result within the same expression. If two findings shared an id, the first would be returned.
const Finding* Find(const std::vector<Finding>& fs, std::string_view id) {
  for (const auto& f : fs)
    if (f.id == id) return &f;
  return nullptr;
}

TEST(Doctor, KindOfAddressAndAdapter) {
  struct Case {
    std::string ip, adapter;
    Kind want;
  };
  const Case cases[] = {
      {"192.168.1.20", "eth0", Kind::home},
      {"192.168.1.20", "wlp3s0", Kind::home},
      {"10.0.0.5", "Ethernet", Kind::home},
      {"10.8.0.2", "tun0", Kind::vpn},
      {"10.6.0.2", "wg0", Kind::vpn},
      {"10.64.0.1", "ppp0", Kind::vpn},
      {"100.101.1.2", "tailscale0", Kind::vpn},
      {"10.2.0.2", "ProtonVPN", Kind::vpn},
      {"172.17.0.1", "docker0", Kind::virtualNet},
      {"172.18.0.1", "br-2f1c0a", Kind::virtualNet},
      {"192.168.122.1", "virbr0", Kind::virtualNet},
      {"10.0.3.1", "lxcbr0", Kind::virtualNet},
      {"10.88.0.1", "podman0", Kind::virtualNet},
      {"172.20.0.1", "vEthernet (WSL)", Kind::virtualNet},
      {"192.168.56.1", "VirtualBox Host-Only Network", Kind::virtualNet},
      {"192.168.56.1", "vboxnet0", Kind::virtualNet},
      {"192.168.40.1", "VMware Network Adapter VMnet8", Kind::virtualNet},
      {"169.254.10.5", "eth0", Kind::linkLocal},
      {"203.0.113.5", "eth1", Kind::notPrivate},
      {"100.64.0.7", "eth1", Kind::notPrivate},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KindOf(c.ip, c.adapter), c.want) << c.ip << " " << c.adapter;
}

TEST(Doctor, AddressesTakeUpIPv4InSystemOrder) {
  std::vector<netutil::NetInterface> ifs = {
      {"lo", true, true, {"127.0.0.1/8"}},
      {"eth0", true, false, {"192.168.1.20/24", "fe80::1/64"}},
      {"eth9", false, false, {"192.168.9.9/24"}},
      {"docker0", true, false, {"172.17.0.1/16"}},
  };
  // The second argument lists the addresses being served and the third is the one in the QR code.
  // They set the served and qr flags on the lines that remain and add no lines of their own.
  auto a = Addresses(ifs, {"127.0.0.1", "192.168.1.20", "172.17.0.1"}, "192.168.1.20");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].IP, "192.168.1.20");
  EXPECT_EQ(a[0].Prefix, 24);
  EXPECT_TRUE(a[0].served);
  EXPECT_TRUE(a[0].qr);
  EXPECT_EQ(a[1].kind, Kind::virtualNet);
  EXPECT_FALSE(a[1].qr);
  EXPECT_EQ(Subnet("192.168.1.20", 24), "192.168.1.0/24");
  EXPECT_EQ(Subnet("10.1.2.3", 8), "10.0.0.0/8");
}

TEST(Doctor, DefaultRouteFromProcTables) {
  // Text in the layout of /proc/net/route, where a default route has an all-zero destination and
  // mask. The second eth0 row has a real destination, so it does not count. The wg0 row looks like
  // a default, but its flags 0200 lack the lowest bit, which marks a route as up.
  const std::string v4 =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "tun0\t00000000\t0100080A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "wg0\t00000000\t00000000\t0200\t0\t0\t0\t00000000\t0\t0\t0\n";
  // Text in the layout of /proc/net/ipv6_route, which has no header line. The second column is the
  // prefix length in hex, so 00 is a default route and 40 is a /64. The lo row is also all zero,
  // but its flags 00200200 lack the up bit, leaving wg1 as the one IPv6 default.
  const std::string v6 =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000400 00000001 00000000 00000001 wg1\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n"
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth0\n";
  // IPv4 interfaces come first in table order, then those from IPv6. eth0 appears once, though it
  // has two IPv4 rows and one IPv6 row.
  EXPECT_EQ(DefaultRouteInterfaces(v4, v6), (std::vector<std::string>{"tun0", "eth0", "wg1"}));
  EXPECT_TRUE(DefaultRouteInterfaces("", "").empty());
}

TEST(Doctor, NoServedAddressSaysWhyByInterface) {
  Inputs in;
  in.now = Now();
  // docker0 is both served and in the QR code, yet addr:none must still appear: a served bridge
  // address is no use to a phone on the home network, so it does not count as a served home
  // address.
  in.addrs = {
      {"eth1", "203.0.113.5", 24, Kind::notPrivate, false, false},
      {"docker0", "172.17.0.1", 16, Kind::virtualNet, true, true},
      {"wlan0", "169.254.3.4", 16, Kind::linkLocal, false, false},
  };
  auto fs = Diagnose(in);
  const Finding* none = Find(fs, "addr:none");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->level, "bad");
  // The summary names each unusable interface with its address and the reason, so the user can see
  // why nothing fits without reading the separate address lines.
  EXPECT_NE(none->text.find("eth1 has 203.0.113.5 (not private)"), std::string::npos);
  EXPECT_NE(none->text.find("wlan0 has 169.254.3.4 (link-local only)"), std::string::npos);
  // Ids of address findings are built as addr, interface and address joined by colons. Including
  // the address keeps two addresses on one interface apart.
  const Finding* pub = Find(fs, "addr:eth1:203.0.113.5");
  ASSERT_NE(pub, nullptr);
  EXPECT_NE(pub->text.find("serves only home-network addresses"), std::string::npos);
  const Finding* dock = Find(fs, "addr:docker0:172.17.0.1");
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->level, "warn") << "the QR code points at a bridge phones cannot reach";
  EXPECT_NE(dock->text.find("The QR code uses this address"), std::string::npos);
}

TEST(Doctor, VPNFindings) {
  struct Case {
    std::vector<std::string> routes;
    std::vector<AddrLine> addrs;
    std::string level;  // "" for no finding
  };
  // home is the address phones should use and carries the QR code. tun is served too but is not in
  // the QR code, so these cases differ just in where the VPN shows up.
  const AddrLine home{"eth0", "192.168.1.20", 24, Kind::home, true, true};
  const AddrLine tun{"tun0", "10.8.0.2", 24, Kind::vpn, true, false};
  // The level depends on the default route. A VPN that holds one may take the phone traffic and
  // gives warn, while a VPN that is merely present gives info. In the last case wg0 has no address
  // line, so the route's interface name alone must be enough to raise the warning.
  const Case cases[] = {
      {{"eth0"}, {home}, ""},
      {{"tun0", "eth0"}, {home, tun}, "warn"},
      {{"eth0"}, {home, tun}, "info"},
      {{"wg0"}, {home}, "warn"},
  };
  for (const auto& c : cases) {
    Inputs in;
    in.now = Now();
    in.addrs = c.addrs;
    in.defaultRoutes = c.routes;
    const auto findings = Diagnose(in);
    const Finding* f = Find(findings, "vpn");
    if (c.level.empty()) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    // The failure message calls front(), so a case that expects a finding must list at least one
    // route.
    ASSERT_NE(f, nullptr) << c.routes.front();
    EXPECT_EQ(f->level, c.level);
    EXPECT_NE(f->fix.find("Allow LAN access"), std::string::npos);
  }
}

// The top of a ufw status listing, which the rule rows are appended to. Being a string_view, it
// has to be made a std::string before rows can be added with +.
constexpr std::string_view kUfwHeader =
    "Status: active\n\nTo                         Action      From\n"
    "--                         ------      ----\n";

TEST(Doctor, UfwRules) {
  struct Case {
    std::string rules;
    int port;
    bool want;
  };
  // Rows are read in order and the first match decides, so DENY before ALLOW for 8765 gives false.
  // A port without a protocol covers TCP, a range such as 8764:8766 includes 8765, and "Anywhere"
  // in the first column covers every port. LIMIT counts as allowing, but udp rows and ALLOW OUT do
  // not help a phone connecting in.
  const Case cases[] = {
      {"22/tcp                     ALLOW       Anywhere\n", 8765, false},
      {"8765/tcp                   ALLOW       Anywhere\n", 8765, true},
      {"8765/udp                   ALLOW       Anywhere\n", 8765, false},
      {"8765                       ALLOW IN    192.168.1.0/24\n", 8765, true},
      {"8764:8766/tcp              ALLOW       Anywhere\n", 8765, true},
      {"8764,8765/tcp              ALLOW       192.168.1.0/24\n", 8764, true},
      {"8765/tcp                   DENY        Anywhere\n8765/tcp  ALLOW  Anywhere\n", 8765, false},
      {"Anywhere                   ALLOW       192.168.1.0/24\n", 8764, true},
      {"8765/tcp                   ALLOW OUT   Anywhere\n", 8765, false},
      {"192.168.1.20 8765/tcp      ALLOW       Anywhere\n", 8765, true},
      {"8765/tcp on eth0           ALLOW       Anywhere\n", 8765, true},
      {"8765/tcp (v6)              LIMIT       Anywhere (v6)\n", 8765, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UfwAllows(std::string(kUfwHeader) + c.rules, c.port), c.want) << c.rules;
  // Three answers are needed: true, false, and nullopt when the output has no status line.
  // Treating the root error as inactive would report the firewall as off when its state is
  // unknown.
  EXPECT_EQ(UfwActive(kUfwHeader), std::optional<bool>(true));
  EXPECT_EQ(UfwActive("Status: inactive\n"), std::optional<bool>(false));
  EXPECT_EQ(UfwActive("ERROR: You need to be root to run this script\n"), std::nullopt);
}

TEST(Doctor, LinuxFirewallFindings) {
  const std::vector<int> ports{8764, 8765};
  const std::vector<std::string> subnets{"192.168.1.0/24"};
  struct Case {
    std::string name;
    LinuxFirewall fw;
    std::string id, level, command;
  };
  // Builds the output of a command that did run, with its exit code and text. An empty
  // CommandOutput in a case stands for a command that gave no result, as when the tool is not
  // installed.
  auto ran = [](int code, std::string text) { return CommandOutput{true, code, std::move(text)}; };
  // One ufw rule covers both ports and is limited to the home subnet, so the suggested command
  // opens no more than phones need.
  const std::string ufwCmd =
      "sudo ufw allow from 192.168.1.0/24 to any port 8764,8765 proto tcp comment 'Veltrano'";
  // With --permanent alone firewalld changes the stored configuration and not the running one, so
  // the reload has to follow for the ports to open at once.
  const std::string fwdCmd =
      "sudo firewall-cmd --permanent --add-port=8764/tcp --add-port=8765/tcp && sudo "
      "firewall-cmd --reload";
  // The four outputs are ufw status, firewalld state, its ports and its services. Both ports must
  // be open: in "ufw blocks" 8765 is allowed but 8764 is not, so the result is bad. When the
  // listing can't be read the level is warn rather than bad, and the command is still offered. The
  // single spaces in these ufw rows also show that parsing does not rely on column widths.
  const Case cases[] = {
      {"nothing installed", {}, "firewall", "ok", ""},
      {"ufw off", {ran(0, "Status: inactive\n"), {}, {}, {}}, "firewall:ufw", "ok", ""},
      {"ufw blocks",
       {ran(0, std::string(kUfwHeader) + "8765/tcp ALLOW Anywhere\n"), {}, {}, {}},
       "firewall:ufw",
       "bad",
       ufwCmd},
      {"ufw allows",
       {ran(0, std::string(kUfwHeader) + "8764:8765/tcp ALLOW Anywhere\n"), {}, {}, {}},
       "firewall:ufw",
       "ok",
       ""},
      {"ufw needs root",
       {ran(1, "ERROR: You need to be root\n"), {}, {}, {}},
       "firewall:ufw",
       "warn",
       ufwCmd},
      {"firewalld off", {{}, ran(252, "not running\n"), {}, {}}, "firewall:firewalld", "ok", ""},
      {"firewalld blocks",
       {{}, ran(0, "running\n"), ran(0, "8765/tcp\n"), ran(0, "ssh dhcpv6-client\n")},
       "firewall:firewalld",
       "bad",
       fwdCmd},
      {"firewalld range",
       {{}, ran(0, "running\n"), ran(0, "8000-9000/tcp\n"), ran(0, "ssh\n")},
       "firewall:firewalld",
       "ok",
       ""},
      {"firewalld unreadable",
       {{}, ran(0, "running\n"), ran(1, "Authorization failed.\n"), ran(0, "")},
       "firewall:firewalld",
       "warn",
       fwdCmd},
  };
  for (const auto& c : cases) {
    auto fs = LinuxFirewallFindings(c.fw, ports, subnets);
    const Finding* f = Find(fs, c.id);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->level, c.level) << c.name;
    EXPECT_EQ(f->command, c.command) << c.name;
  }
}

TEST(Doctor, WindowsFirewallDecisions) {
  const std::string exe = R"(C:\Program Files\Veltrano\veltrano.exe)";
  const std::vector<int> ports{8764, 8765};
  // The path is spelled in other letter case than exe on purpose, because Windows paths must be
  // compared without regard to case.
  const WinRule forProgram{
      "Veltrano", true, true, true, kProfilePrivate, R"(c:\program files\veltrano\VELTRANO.exe)",
      "",         6};
  const WinRule forPorts{"ports", true, true, true, 7, "", "8764-8765", 6};
  // The block rule names no ports and carries protocol 256 instead of 6. It must still apply to
  // the TCP ports for "block wins" to hold.
  const WinRule blockProgram{"block", true, true, false, 7, exe, "", 256};
  const WinRule otherProgram{"other", true, true, true, 7, R"(C:\x.exe)", "", 6};
  const WinRule udpPorts{"udp", true, true, true, 7, "", "8764,8765", 17};
  const WinRule disabled{"off", false, true, true, 7, exe, "", 6};
  const WinRule onePort{"one", true, true, true, 7, "", "8765", 6};
  // profile is the single profile being asked about, while enabled and blockAll are bit masks over
  // profiles. With 7 the firewall is on for all three of them.
  struct Case {
    std::string name;
    std::vector<WinRule> rules;
    int profile;
    int enabled, blockAll;
    bool want;
  };
  // A block rule beats any allow rule, and every port asked for must be covered, so a rule for
  // 8765 alone fails when 8764 is needed too. A profile whose enabled bit is missing lets
  // everything in even with no rules, whereas blockAll refuses even a matching allow rule.
  const Case cases[] = {
      {"no rule", {}, kProfilePrivate, 7, 0, false},
      {"program rule on private", {forProgram}, kProfilePrivate, 7, 0, true},
      {"program rule, public network", {forProgram}, kProfilePublic, 7, 0, false},
      {"port rule", {forPorts}, kProfilePublic, 7, 0, true},
      {"block wins", {forPorts, blockProgram}, kProfilePrivate, 7, 0, false},
      {"another program", {otherProgram}, kProfilePrivate, 7, 0, false},
      {"udp only", {udpPorts}, kProfilePrivate, 7, 0, false},
      {"disabled rule", {disabled}, kProfilePrivate, 7, 0, false},
      {"one of two ports", {onePort}, kProfilePrivate, 7, 0, false},
      {"firewall off on private", {}, kProfilePrivate, kProfilePublic, 0, true},
      {"block all inbound", {forProgram}, kProfilePrivate, 7, kProfilePrivate, false},
  };
  for (const auto& c : cases) {
    WindowsFirewall fw{true, c.enabled, c.blockAll, {}, c.rules};
    EXPECT_EQ(WindowsAllows(fw, c.profile, exe, ports), c.want) << c.name;
  }

  // The rule holds for private networks but Home-WiFi is public, so two findings follow from one
  // cause: a warning about the network's category and a bad result for the firewall. The last
  // argument lists the adapters of interest, which leaves Docker out.
  WindowsFirewall fw{true,
                     7,
                     0,
                     {{"Home-WiFi", {"Wi-Fi"}, NetCategory::publicNet, 12},
                      {"Docker", {"vEthernet (WSL)"}, NetCategory::publicNet, 30}},
                     {forProgram}};
  auto fs = WindowsFirewallFindings(fw, exe, ports, {"Wi-Fi"});
  const Finding* cat = Find(fs, "network:Home-WiFi");
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(cat->level, "warn");
  EXPECT_EQ(cat->action, "firewall-fix");
  const Finding* rule = Find(fs, "firewall:Home-WiFi");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->level, "bad");
  EXPECT_EQ(Find(fs, "network:Docker"), nullptr) << "only networks with served addresses";
  // Changing just the category makes the same rule apply, and both findings turn ok.
  fw.networks[0].category = NetCategory::privateNet;
  // Assigning to fs replaces the findings that cat and rule point at, so the lookups below are
  // made afresh.
  fs = WindowsFirewallFindings(fw, exe, ports, {"Wi-Fi"});
  EXPECT_EQ(Find(fs, "firewall:Home-WiFi")->level, "ok");
  EXPECT_EQ(Find(fs, "network:Home-WiFi")->level, "ok");
  // An empty WindowsFirewall, with its first flag unset, gives one general finding under the id
  // "firewall", which still offers the repair button.
  EXPECT_EQ(Find(WindowsFirewallFindings({}, exe, ports, {}), "firewall")->action, "firewall-fix");

  // A network without a name goes by its adapter, and one listed twice is
  // said once (wine's network list does both).
  fw.networks = {{"", {"Ethernet"}, NetCategory::publicNet, 4},
                 {"", {"Ethernet"}, NetCategory::publicNet, 4}};
  // An empty adapter list means no filter here, so the Ethernet network is reported. MakePrivate
  // treats an empty set the opposite way and changes nothing.
  fs = WindowsFirewallFindings(fw, exe, ports, {});
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].title, "“Ethernet” is a public network");
  EXPECT_EQ(fs[1].id, "firewall:Ethernet");

  EXPECT_EQ(FirewallRuleArgs(exe),
            "advfirewall firewall add rule name=\"Veltrano\" dir=in action=allow "
            "program=\"C:\\Program Files\\Veltrano\\veltrano.exe\" enable=yes profile=private");
  EXPECT_EQ(FirewallRuleArgs("C:\\a\" b.exe").find("\" b"), std::string::npos)
      << "a quote cannot end the program argument";
}

TEST(Doctor, FirewallFix) {
  // The elevated copy takes exactly the two command lines the button makes.
  EXPECT_EQ(FixArguments(false), "--fix-firewall");
  EXPECT_EQ(FixArguments(true), "--fix-firewall private");
  // An empty list parses to false, meaning the rule alone, and a lone "private" to true, meaning
  // the network category as well. nullopt marks a refused command line and must not be confused
  // with false. The match is exact, so other letter case, a repeated word or an empty word is
  // refused.
  struct Parse {
    std::vector<std::string> args;
    std::optional<bool> want;
  } parses[] = {
      {{}, false},
      {{"private"}, true},
      {{"Private"}, std::nullopt},
      {{"public"}, std::nullopt},
      {{""}, std::nullopt},
      {{"private", "private"}, std::nullopt},
      {{"C:\\Users\\x\\evil.exe"}, std::nullopt},
  };
  for (const auto& p : parses)
    EXPECT_EQ(ParseFixArguments(p.args), p.want) << (p.args.empty() ? "(none)" : p.args[0]);

  // Its rule lets the program in on private networks, every port, and
  // nowhere else.
  const std::string exe = R"(C:\Program Files\Veltrano\veltrano.exe)";
  const WinRule rule = FixRule("\"" + exe + "\"");
  EXPECT_EQ(rule.application, exe) << "quotes are not part of the path";
  const WindowsFirewall fixed{true, 7, 0, {}, {rule}};
  // 9000 is not one of the ports used elsewhere here. Including it shows that the rule is tied to
  // the program and not to a list of ports.
  const std::vector<int> ports = {8765, 8764, 9000};
  EXPECT_TRUE(WindowsAllows(fixed, kProfilePrivate, exe, ports));
  EXPECT_TRUE(WindowsAllows(fixed, kProfilePrivate, R"(c:\program files\veltrano\VELTRANO.EXE)",
                            ports));
  EXPECT_FALSE(WindowsAllows(fixed, kProfilePublic, exe, ports));
  EXPECT_FALSE(WindowsAllows(fixed, kProfileDomain, exe, ports));
  EXPECT_FALSE(WindowsAllows(fixed, kProfilePrivate, R"(C:\Other\veltrano.exe)", ports));

  // A second click adds nothing; anything short of the same rule needs it.
  auto with = [&](auto change) {
    WinRule r = rule;
    change(r);
    return WindowsFirewall{true, 7, 0, {}, {r}};
  };
  // NeedsFixRule is stricter than WindowsAllows: a rule without a program, or with a single port,
  // may let some traffic in but does not replace the fix's rule. A wider profile mask is accepted
  // because it includes the private bit.
  struct Needs {
    const char* name;
    WindowsFirewall fw;
    bool want;
  } needs[] = {
      {"no rules", {}, true},
      {"the fix's rule", fixed, false},
      {"the same rule in other letters",
       with([](WinRule& r) { r.application = R"(c:\PROGRAM FILES\veltrano\veltrano.exe)"; }), false},
      {"a rule for every profile", with([](WinRule& r) { r.profiles = 0x7fffffff; }), false},
      {"disabled", with([](WinRule& r) { r.enabled = false; }), true},
      {"a block rule", with([](WinRule& r) { r.allow = false; }), true},
      {"public only", with([](WinRule& r) { r.profiles = kProfilePublic; }), true},
      {"one port only", with([](WinRule& r) { r.localPorts = "8765"; }), true},
      {"UDP only", with([](WinRule& r) { r.protocol = 17; }), true},
      {"any program", with([](WinRule& r) { r.application = ""; }), true},
      {"another program", with([](WinRule& r) { r.application = R"(C:\x\veltrano.exe)"; }), true},
  };
  for (const auto& n : needs) EXPECT_EQ(NeedsFixRule(n.fw, exe), n.want) << n.name;

  // Only public networks that hold a home adapter are set to Private.
  const std::set<std::string> home = {"Wi-Fi"};
  // One home adapter among several is enough, as with Ethernet and Wi-Fi together. Domain networks
  // are left alone, and one that is already private needs no change.
  struct Net {
    WinNetwork n;
    bool want;
  } nets[] = {
      {{"Home", {"Wi-Fi"}, NetCategory::publicNet, 12}, true},
      {{"Home", {"Ethernet", "Wi-Fi"}, NetCategory::publicNet, 12}, true},
      {{"Home", {"Wi-Fi"}, NetCategory::privateNet, 12}, false},
      {{"Office", {"Wi-Fi"}, NetCategory::domain, 12}, false},
      {{"Café VPN", {"WireGuard"}, NetCategory::publicNet, 30}, false},
      {{"Nothing", {}, NetCategory::publicNet, 0}, false},
  };
  for (const auto& n : nets) EXPECT_EQ(MakePrivate(n.n, home), n.want) << n.n.Name;
  // nets[0] must stay a network that would otherwise be changed, or this check would pass for
  // another reason.
  EXPECT_FALSE(MakePrivate(nets[0].n, {})) << "no home adapter, nothing to set";

  // Every status of the elevated copy has words; an unknown one is named.
  for (int st : {kFixUsage, kFixNoPolicy, kFixRuleFailed, kFixCategoryFailed})
    EXPECT_FALSE(FixFailure(st).empty()) << st;
  // Success gives an empty text, so callers can tell it from failure by the string alone.
  EXPECT_EQ(FixFailure(kFixDone), "");
  EXPECT_EQ(FixFailure(9), "the firewall change failed (exit status 9)");
}

TEST(Doctor, ListenerChecksMeetTheAddressesOfTheReport) {
  Inputs in;
  in.now = Now();
  in.addrs = {
      {"eth0", "192.168.1.20", 24, Kind::home, true, true},
      {"eth0", "192.168.1.21", 24, Kind::home, true, false},
  };
  // The three flags are whether the secure port answers, whether the setup port answers, and
  // whether the certificate fits the address. The second address has its secure port down.
  in.listeners = std::vector<ListenerCheck>{
      {"192.168.1.20", true, true, true, ""},
      {"192.168.1.21", false, true, false, ""},
      {"10.8.0.2", true, true, true, ""},  // its adapter went since the check
  };
  in.served = {"127.0.0.1", "192.168.1.20", "192.168.1.21"};
  auto fs = Diagnose(in);
  EXPECT_EQ(Find(fs, "listen:10.8.0.2"), nullptr) << "no line for an address that is gone";
  EXPECT_EQ(Find(fs, "addr:eth0:192.168.1.20")->level, "ok");
  // The address is served, so its line would normally be ok. The failed check lowers it to info,
  // and the listener finding carries the bad level, which keeps the two lines from contradicting
  // each other.
  const Finding* down = Find(fs, "addr:eth0:192.168.1.21");
  EXPECT_EQ(down->level, "info");
  EXPECT_EQ(down->text.find("Phones on this network reach"), std::string::npos)
      << "the address line must not promise what the listener line takes back";
  EXPECT_EQ(Find(fs, "listen:192.168.1.21")->level, "bad");
}

TEST(Doctor, ListenerFindings) {
  struct Case {
    ListenerCheck c;
    std::string level, titleHas;
  };
  // The ports are checked before the certificate. With 8765 down the certificate flag is false as
  // well, but the title must name the port, since no certificate could be fetched from it. The
  // certificate is blamed when both ports answer.
  const Case cases[] = {
      {{"192.168.1.20", true, true, true, ""}, "ok", "answers"},
      {{"192.168.1.20", false, false, false, ""}, "bad", "Nothing answers"},
      {{"192.168.1.20", false, true, false, ""}, "bad", "Port 8765"},
      {{"192.168.1.20", true, false, true, ""}, "bad", "Port 8764"},
      {{"192.168.1.20", true, true, false, "IP address mismatch"}, "bad", "doesn’t cover"},
  };
  for (const auto& c : cases) {
    auto fs = ListenerFindings({c.c}, 8765, 8764);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].level, c.level) << c.titleHas;
    EXPECT_NE(fs[0].title.find(c.titleHas), std::string::npos) << fs[0].title;
  }
}

TEST(Doctor, PhonesInWords) {
  const Time now = Now();
  // Turns an age into a point in time relative to the fixed now, so the wording under test does
  // not depend on how long the test runs.
  auto at = [&](std::chrono::seconds ago) { return std::optional<Time>(now - ago); };
  struct Case {
    std::string name;
    PhoneSteps p;
    std::string level, textHas;
  };
  // The later of refusal and secure visit decides. Refused 200 seconds ago and opened 60 seconds
  // ago is info, while opened 50 seconds ago and refused 5 seconds ago is warn, even for a paired
  // phone. A phone known by its token but without a pairing time is called paired with no time
  // given. In the wording, 5 seconds is "just now", 30 is counted in seconds and 80 is "a minute
  // ago".
  const Case cases[] = {
      {"setup then refused",
       {"192.168.1.23", at(120s), at(100s), 48, {}, {}, at(100s)},
       "warn",
       "The phone at 192.168.1.23 opened the setup page 2 minutes ago, then refused the "
       "certificate"},
      {"setup and refusal in the same moment",
       {"192.168.1.23", at(3s), at(2s), 48, {}, {}, at(2s)},
       "warn",
       "opened the setup page just now, then refused the certificate."},
      {"refused, then trusted",
       {"192.168.1.23", at(300s), at(200s), 48, at(60s), {}, at(60s)},
       "info",
       "opened the secure app a minute ago"},
      {"paired",
       {"192.168.1.23", {}, {}, 0, at(90s), at(80s), at(5s)},
       "ok",
       "paired a minute ago; its last request came just now"},
      {"setup only",
       {"192.168.1.23", at(30s), {}, 0, {}, {}, at(30s)},
       "info",
       "opened the setup page 30 seconds ago"},
      {"paired before the record began, seen by its token",
       {"192.168.1.23", {}, {}, 0, at(50s), {}, at(5s), at(5s)},
       "ok",
       "The phone at 192.168.1.23 is paired; its last request came just now."},
      {"paired, then refused a new certificate",
       {"192.168.1.23", {}, at(5s), 48, at(50s), {}, at(5s), at(50s)},
       "warn",
       "refused the certificate just now"},
  };
  for (const auto& c : cases) {
    Finding f = DescribePhone(c.p, now);
    EXPECT_EQ(f.level, c.level) << c.name;
    EXPECT_NE(f.text.find(c.textHas), std::string::npos) << c.name << ": " << f.text;
  }
  // This relies on the first case being one where the certificate was refused.
  EXPECT_NE(DescribePhone(cases[0].p, now).fix.find("Install the certificate"), std::string::npos);
}

TEST(Doctor, QRWithoutAnyPhoneAfterAMinute) {
  const Time now = Now();
  const AddrLine home{"eth0", "192.168.1.20", 24, Kind::home, true, true};
  struct Case {
    std::chrono::seconds shown;
    std::vector<PhoneSteps> phones;
    bool warns;
  };
  // Seen 600 seconds ago, which is before a code shown for 90 seconds, so this phone can't have
  // come from it and the warning must stay. The other phone was seen 10 seconds ago and silences
  // it.
  PhoneSteps before{"192.168.1.23"};
  before.last = now - std::chrono::seconds(600);
  PhoneSteps after{"192.168.1.23"};
  after.setup = after.last = now - std::chrono::seconds(10);
  const Case cases[] = {
      {std::chrono::seconds(30), {}, false},
      {std::chrono::seconds(90), {}, true},
      {std::chrono::seconds(90), {before}, true},
      {std::chrono::seconds(90), {after}, false},
  };
  for (const auto& c : cases) {
    Inputs in;
    in.now = now;
    in.addrs = {home};
    // The code counts as shown since this time. At 30 seconds the user has hardly had time to scan
    // it, so no warning is due yet.
    in.qrSince = now - c.shown;
    in.phones = c.phones;
    const auto findings = Diagnose(in);
    const Finding* f = Find(findings, "phones:none");
    EXPECT_EQ(f != nullptr, c.warns) << c.shown.count();
    if (f) {
      EXPECT_NE(f->text.find("guest network"), std::string::npos);
    }
  }
}

// Strangers refusing the certificate by the dozen never push a paired phone
// out: each kind makes room by dropping its own oldest, and the report shows
// the paired phone as paired.
TEST(Journal, StrangersNeverPushAPairedPhoneOut) {
  Time t = Now();
  Journal j;
  // The clock captures t by reference, so advancing t moves the journal's time without any
  // waiting.
  j.Now = [&] { return t; };
  // This phone is never noted as paired. The device step alone must put it among the paired, and
  // as the oldest entry it would be the first to go if all phones shared one limit.
  j.Note("192.168.1.23:50000", Step::secure);
  j.Note("192.168.1.23:50000", Step::device);
  for (int i = 0; i < 40; ++i) {
    t += std::chrono::seconds(1);
    j.Note("192.168.1." + std::to_string(100 + i) + ":40000", Step::refused, 48);
  }
  // A stranger that pairs moves over to the paired, making room among
  // the strangers.
  t += std::chrono::seconds(1);
  j.Note("192.168.1.139", Step::paired);
  auto ps = j.Phones();
  // The 40 strangers are .100 to .139. With room for 32 the list keeps .108 to .139, then .139
  // moves to the paired and leaves 31. Adding the two paired phones gives 33, one more than
  // kMaxStrangers.
  ASSERT_EQ(ps.size(), Journal::kMaxStrangers + 1);
  EXPECT_EQ(ps[0].IP, "192.168.1.139");
  // Paired phones are listed before strangers, so .23 comes second although its last step is older
  // than that of every stranger. Within each group the newest comes first.
  EXPECT_EQ(ps[1].IP, "192.168.1.23");
  EXPECT_EQ(ps[2].IP, "192.168.1.138");  // the most recent strangers stay
  EXPECT_EQ(ps.back().IP, "192.168.1.108");

  Inputs in;
  in.now = t;
  in.phones = ps;
  const auto findings = Diagnose(in);
  const Finding* paired = Find(findings, "phone:192.168.1.23");
  ASSERT_NE(paired, nullptr);
  EXPECT_EQ(paired->level, "ok");
  EXPECT_EQ(paired->title, "The phone at 192.168.1.23 is paired");
  EXPECT_EQ(Find(findings, "phone:192.168.1.139")->level, "ok");
  EXPECT_EQ(Find(findings, "phone:192.168.1.100"), nullptr);
}

TEST(Journal, KeepsTheLastHourAndAFewPhones) {
  Time t = Now();
  Journal j;
  j.Now = [&] { return t; };
  j.Note("192.168.1.23:50000", Step::setup);
  t += std::chrono::seconds(5);
  // The same phone without a port and five seconds later: both steps must end up in one entry. The
  // text that is not an address is dropped without a trace.
  j.Note("192.168.1.23", Step::refused, 48);
  j.Note("not an address", Step::setup);
  auto ps = j.Phones();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].IP, "192.168.1.23");
  EXPECT_TRUE(ps[0].setup && ps[0].refused);
  EXPECT_EQ(ps[0].alert, 48);
  // More than an hour after the last step the entry must be gone from the result, with no new
  // event needed to clear it.
  t += std::chrono::minutes(61);
  EXPECT_TRUE(j.Phones().empty());
  // The 100 requests span 100 seconds, well within the hour, so it is the limit and not age that
  // shortens the list.
  for (int i = 0; i < 100; ++i) {
    t += std::chrono::seconds(1);
    j.Note("10.0.0." + std::to_string(i), Step::request);
  }
  ps = j.Phones();
  EXPECT_EQ(ps.size(), Journal::kMaxStrangers);
  EXPECT_EQ(ps.front().IP, "10.0.0.99");
  // Only alerts that speak of the certificate count as a refusal. 40 is TLS's general handshake
  // failure, which says nothing about trust, and 0 is the value for a phone with no alert.
  EXPECT_TRUE(IsTrustAlert(48) && IsTrustAlert(42) && IsTrustAlert(46));
  EXPECT_FALSE(IsTrustAlert(0) || IsTrustAlert(40));
}

}  // namespace
}  // namespace veltrano::doctor
