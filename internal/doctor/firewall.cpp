// Firewall decisions: ufw and firewalld on Linux, the Windows Firewall's
// rules and network categories. Pure: the probes hand over what they read.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "internal/base/ascii.h"
#include "internal/doctor/doctor.h"

namespace veltrano::doctor {

namespace {

// Turns firewall readings handed in by the caller into findings with a level, a title, an
// explanation and, where needed, a command or action. On Linux the tools' raw text is cut into
// words and asked port by port. On Windows ready-made rule records are matched against a profile
// bit, a program path and a port, and both systems share one port list parser. The Windows fix is
// planned here too: one function describes the rule and another looks for an equal rule, so the
// two have to change together. No state is kept between calls.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const auto end = s.find(sep, pos);
    out.emplace_back(s.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) return out;
    pos = end + 1;
  }
}

// Takes one to five decimal digits and nothing else, so a sign, a space or a word fails. The
// length limit keeps the value at 99999 or less, which an int holds. On failure out keeps its old
// value, so look at the result before the number.
bool ParseInt(std::string_view s, int& out) {
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Whether a list of ports and ranges ("8764,8765", "8000:9000", "8000-9000")
// holds the port.
bool PortListHas(std::string_view list, int port) {
  // Items are judged one at a time and both ends of a range count. With "8764:8766,9000" and port
  // 8765 the first item gives lo 8764 and hi 8766 and matches. An item that doesn't parse is no
  // match, and the search goes on.
  for (const auto& item : Split(list, ',')) {
    const auto dash = item.find_first_of(":-");
    int lo = 0, hi = 0;
    if (dash == std::string::npos) {
      if (ParseInt(item, lo) && lo == port) return true;
    } else if (ParseInt(std::string_view(item).substr(0, dash), lo) &&
               ParseInt(std::string_view(item).substr(dash + 1), hi) && lo <= port && port <= hi) {
      return true;
    }
  }
  return false;
}

// The separator goes in front of every number but the first, and the last one gets " and ". So
// 8765 alone gives "port 8765", and 8765 with 8764 gives "ports 8765 and 8764". The caller's order
// is kept.
std::string PortWords(const std::vector<int>& ports) {
  std::string s;
  for (std::size_t i = 0; i < ports.size(); ++i)
    s += (i == 0 ? "" : i + 1 == ports.size() ? " and " : ", ") + std::to_string(ports[i]);
  return (ports.size() == 1 ? "port " : "ports ") + s;
}

// Without subnets a single command opens the ports to any sender. With subnets there is one
// command for each, joined by "&&", so the shell stops at the first that fails. Ports 8765 and
// 8764 become the list "8765,8764", with no spaces, as ufw takes it.
std::string UfwCommand(const std::vector<int>& ports, const std::vector<std::string>& subnets) {
  std::string list;
  for (std::size_t i = 0; i < ports.size(); ++i) list += (i ? "," : "") + std::to_string(ports[i]);
  if (subnets.empty()) return fmt::format("sudo ufw allow {}/tcp comment 'Veltrano'", list);
  std::string cmd;
  for (std::size_t i = 0; i < subnets.size(); ++i)
    cmd += fmt::format("{}sudo ufw allow from {} to any port {} proto tcp comment 'Veltrano'",
                       i ? " && " : "", subnets[i], list);
  return cmd;
}

// Two commands are needed: --permanent changes only the stored configuration, and --reload brings
// that into the running firewall.
std::string FirewalldCommand(const std::vector<int>& ports) {
  std::string cmd = "sudo firewall-cmd --permanent";
  for (int p : ports) cmd += fmt::format(" --add-port={}/tcp", p);
  return cmd + " && sudo firewall-cmd --reload";
}

// One rule of `ufw status`: where it goes, what it does, which way.
struct UfwRule {
  std::string to;  // "8765/tcp", "8764:8766/tcp", "Anywhere"
  std::string action;
  // False for outgoing and forwarded rules, which UfwAllows passes over.
  bool in = true;
};

// Reads the table line by line, finds the action word and takes the target from the words before
// it. The order of the lines is kept, because UfwAllows depends on it.
std::vector<UfwRule> UfwRules(std::string_view status) {
  std::vector<UfwRule> out;
  std::istringstream lines{std::string(status)};
  std::string line;
  bool body = false;
  while (std::getline(lines, line)) {
    if (!body) {
      // The dashes under the column heads end the preamble. Without this gate the status and
      // heading lines would be searched for rules as well.
      if (line.starts_with("--")) body = true;
      continue;
    }
    std::istringstream f(line);
    std::vector<std::string> t;
    for (std::string w; f >> w;) t.push_back(w);
    auto act = std::find_if(t.begin(), t.end(), [](const std::string& w) {
      return w == "ALLOW" || w == "DENY" || w == "REJECT" || w == "LIMIT";
    });
    // A line with no action word, or with nothing in front of it, holds no rule; blank lines end
    // here.
    if (act == t.end() || act == t.begin()) continue;
    UfwRule r;
    r.action = *act;
    // Plain status output leaves the direction out for incoming rules, so "8765/tcp ALLOW
    // Anywhere" counts as incoming. The end test comes first because act[1] may not exist.
    r.in = !(act + 1 != t.end() && (act[1] == "OUT" || act[1] == "FWD"));
    // "To" may read "192.168.1.20 8765/tcp", "8765/tcp on eth0" or "Anywhere (v6)".
    for (auto it = t.begin(); it != act; ++it) {
      // An interface name follows "on". Stopping here keeps a name that begins with a digit from
      // being taken for a port.
      if (*it == "on") break;
      if (*it == "Anywhere" ||
          (!it->empty() && std::isdigit(static_cast<unsigned char>((*it)[0])) &&
           it->find('.') == std::string::npos))
        r.to = *it;
    }
    if (!r.to.empty()) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// Three answers: active, inactive, or nullopt when neither line is in the text. Test for a value
// before using it, since nullopt means unknown and not off.
std::optional<bool> UfwActive(std::string_view status) {
  std::istringstream lines{std::string(status)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("Status: active")) return true;
    if (line.starts_with("Status: inactive")) return false;
  }
  return std::nullopt;
}

// The first incoming rule that covers the port over TCP decides, even when a later one says the
// opposite. With "8765/tcp DENY" above "8000:9000/tcp ALLOW", port 8765 is refused and 8764 is let
// in.
bool UfwAllows(std::string_view status, int port) {
  // ufw applies the first rule that matches.
  for (const auto& r : UfwRules(status)) {
    if (!r.in) continue;
    bool match = r.to == "Anywhere";
    if (!match) {
      const auto slash = r.to.find('/');
      // "8765/tcp" gives "tcp", while a bare "8765" gives no protocol, which in ufw covers TCP as
      // well. "8765/udp" is skipped.
      const std::string proto = slash == std::string::npos ? "" : r.to.substr(slash + 1);
      if (!proto.empty() && proto != "tcp") continue;
      match = PortListHas(std::string_view(r.to).substr(0, slash), port);
    }
    // LIMIT lets connections in and only slows down repeated ones, so it counts as allowed.
    if (match) return r.action == "ALLOW" || r.action == "LIMIT";
  }
  return false;
}

// There are two ways in: a TCP entry such as "8765/tcp" or "8000-9000/tcp" that holds the port, or
// the service named veltrano. The service counts for whatever port is asked about, as its own
// ports are not looked up.
bool FirewalldAllows(std::string_view ports, std::string_view services, int port) {
  std::istringstream p{std::string(ports)};
  for (std::string w; p >> w;) {
    const auto slash = w.find('/');
    if (slash == std::string::npos || w.substr(slash + 1) != "tcp") continue;
    if (PortListHas(std::string_view(w).substr(0, slash), port)) return true;
  }
  std::istringstream s{std::string(services)};
  for (std::string w; s >> w;)
    if (w == "veltrano") return true;
  return false;
}

// ufw and firewalld are judged separately, so a PC with both gets two findings, ufw first. A
// running firewall is "ok" only if every port gets through. Otherwise the title names just the
// blocked ports, while the command lists all of them.
std::vector<Finding> LinuxFirewallFindings(const LinuxFirewall& fw, const std::vector<int>& ports,
                                           const std::vector<std::string>& subnets) {
  std::vector<Finding> out;
  if (fw.ufw.ran) {
    Finding f;
    f.id = "firewall:ufw";
    const auto active = UfwActive(fw.ufw.text);
    if (!active) {
      f.level = "warn";
      f.title = "Couldn’t read ufw’s rules";
      f.text =
          "ufw is installed, but reading its rules needs administrator rights. If "
          "“sudo ufw status” says it is active, it may block phones.";
      f.fix = "Check it with “sudo ufw status”; to let phones in, run:";
      f.command = UfwCommand(ports, subnets);
    } else if (!*active) {
      f.level = "ok";
      f.title = "ufw is off";
      f.text = "ufw is installed but not active, so it doesn’t block phones.";
    } else {
      std::vector<int> blocked;
      for (int p : ports)
        if (!UfwAllows(fw.ufw.text, p)) blocked.push_back(p);
      if (blocked.empty()) {
        f.level = "ok";
        f.title = "ufw lets Veltrano in";
        f.text = "ufw is active and allows " + PortWords(ports) + ".";
      } else {
        f.level = "bad";
        f.title = "ufw blocks " + PortWords(blocked);
        f.text = "ufw is active and has no rule that lets phones reach " + PortWords(blocked) + ".";
        f.fix = "Run this in a terminal:";
        f.command = UfwCommand(ports, subnets);
      }
    }
    out.push_back(std::move(f));
  }
  if (fw.firewalldState.ran) {
    Finding f;
    f.id = "firewall:firewalld";
    // Both text tests are needed, because "not running" contains "running" too.
    const bool running = fw.firewalldState.code == 0 &&
                         fw.firewalldState.text.find("running") != std::string::npos &&
                         fw.firewalldState.text.find("not running") == std::string::npos;
    if (!running) {
      f.level = "ok";
      f.title = "firewalld is off";
      f.text = "firewalld is installed but not running, so it doesn’t block phones.";
    } else if (fw.firewalldPorts.code != 0 || fw.firewalldServices.code != 0) {
      f.level = "warn";
      f.title = "Couldn’t read firewalld’s rules";
      f.text = "firewalld is running, but its open ports could not be read.";
      f.fix = "To let phones in, run:";
      f.command = FirewalldCommand(ports);
    } else {
      std::vector<int> blocked;
      for (int p : ports)
        if (!FirewalldAllows(fw.firewalldPorts.text, fw.firewalldServices.text, p))
          blocked.push_back(p);
      if (blocked.empty()) {
        f.level = "ok";
        f.title = "firewalld lets Veltrano in";
        f.text = "firewalld is running and its default zone opens " + PortWords(ports) + ".";
      } else {
        f.level = "bad";
        f.title = "firewalld blocks " + PortWords(blocked);
        f.text =
            "firewalld is running and its default zone doesn’t open " + PortWords(blocked) + ".";
        f.fix = "Run this in a terminal:";
        f.command = FirewalldCommand(ports);
      }
    }
    out.push_back(std::move(f));
  }
  // Still empty only if neither tool ran, so the caller gets at least one finding.
  if (out.empty()) {
    out.push_back(Finding{"firewall", "ok", "No ufw or firewalld",
                          "Neither ufw nor firewalld is installed on this PC.", "", "", ""});
  }
  return out;
}

// ---- Windows ----

int ProfileOf(NetCategory c) {
  switch (c) {
    case NetCategory::domain:
      return kProfileDomain;
    case NetCategory::privateNet:
      return kProfilePrivate;
    case NetCategory::publicNet:
      return kProfilePublic;
  }
  // Reached only by a value outside the three categories, which is then treated as a public
  // network.
  return kProfilePublic;
}

namespace {

// A rule has to pass every test. The profile is a single bit checked against the rule's mask, so a
// rule for several profiles matches under each of them. A rule without a program covers any
// program, and paths are compared without regard to case.
bool RuleMatches(const WinRule& r, int profile, std::string_view exe, int port) {
  if (!r.enabled || !r.inbound || !(r.profiles & profile)) return false;
  // FixRule writes 256, so dropping that value here would make the fix's own rule count for
  // nothing.
  if (r.protocol != 6 && r.protocol != 256) return false;
  if (!r.application.empty() && !ascii::EqualFold(r.application, exe)) return false;
  if (r.localPorts.empty() || r.localPorts == "*") return true;
  return PortListHas(r.localPorts, port);
}

}  // namespace

// The order matters: a profile whose firewall is off allows everything, and block-all beats any
// allow rule. After that each port needs an allow rule of its own, so a rule for 8765 alone gives
// false when 8764 is asked for too.
bool WindowsAllows(const WindowsFirewall& fw, int profile, std::string_view exe,
                   const std::vector<int>& ports) {
  if (!(fw.enabledProfiles & profile)) return true;
  if (fw.blockAllInbound & profile) return false;
  for (int port : ports) {
    bool allowed = false;
    for (const auto& r : fw.rules) {
      if (!RuleMatches(r, profile, exe, port)) continue;
      // A block rule wins over every allow rule.
      if (!r.allow) return false;
      // The loop goes on after an allow rule, since a block rule may come later in the list.
      allowed = true;
    }
    if (!allowed) return false;
  }
  return true;
}

// Each served network gives two findings, first its category and then whether the firewall lets
// the program in there. If the settings could not be read, one warning is returned and no network
// is judged.
std::vector<Finding> WindowsFirewallFindings(const WindowsFirewall& fw, std::string_view exe,
                                             const std::vector<int>& ports,
                                             const std::set<std::string>& servedAdapters) {
  std::vector<Finding> out;
  constexpr std::string_view kFix =
      "Click Fix: Windows asks once for administrator rights, then Veltrano adds a rule that lets "
      "it in on private networks.";
  if (!fw.read) {
    out.push_back(Finding{"firewall", "warn", "Couldn’t read the Windows Firewall settings",
                          "Whether Windows Firewall lets phones in is unknown.", std::string(kFix),
                          "", "firewall-fix"});
    return out;
  }
  for (const auto& n : fw.networks) {
    // An empty set means no filter, so every network is checked. Otherwise one shared adapter is
    // enough.
    const bool served = servedAdapters.empty() ||
                        std::any_of(n.Adapters.begin(), n.Adapters.end(),
                                    [&](const auto& a) { return servedAdapters.contains(a); });
    if (!served) continue;
    // Windows names every network; should a name be missing, the adapter
    // is the next best thing a person recognises.
    const std::string name = !n.Name.empty()       ? n.Name
                             : !n.Adapters.empty() ? n.Adapters.front()
                                                   : std::string("Unnamed network");
    // A network listed twice is said once.
    if (std::any_of(out.begin(), out.end(),
                    [&](const Finding& f) { return f.id == "network:" + name; }))
      continue;
    const int profile = ProfileOf(n.category);
    const bool pub = n.category == NetCategory::publicNet;
    Finding cat;
    cat.id = "network:" + name;
    cat.level = pub ? "warn" : "ok";
    cat.title = fmt::format("“{}” is a {} network", name,
                            pub                                 ? "public"
                            : n.category == NetCategory::domain ? "work (domain)"
                                                                : "private");
    cat.text = pub ? "Windows treats public networks as untrusted and keeps other devices on them "
                     "from reaching this PC."
                   : "Windows lets trusted devices on this network reach programs it allows.";
    if (pub) {
      cat.fix =
          "If this is your home network, set it to Private: Settings → Network & internet → "
          "the connection → Private network. Fix does it for you when you agree.";
      cat.action = "firewall-fix";
    }
    out.push_back(std::move(cat));
    Finding f;
    f.id = "firewall:" + name;
    if (WindowsAllows(fw, profile, exe, ports)) {
      f.level = "ok";
      f.title = fmt::format("Windows Firewall lets Veltrano in on “{}”", name);
      f.text =
          "An allow rule for veltrano.exe or its " + PortWords(ports) + " covers this network.";
    } else {
      f.level = "bad";
      f.title = fmt::format("Windows Firewall blocks Veltrano on “{}”", name);
      f.text = (fw.blockAllInbound & profile)
                   ? std::string(
                         "The firewall blocks every incoming connection on this kind of "
                         "network.")
                   : "No rule lets veltrano.exe or its " + PortWords(ports) + " in here.";
      // The fix's rule carries only the private profile bit, so on a public network it would not
      // match until the category changes as well.
      f.fix = std::string(kFix) + (pub ? " The rule covers private networks, so the network must "
                                         "be set to Private too."
                                       : "");
      f.action = "firewall-fix";
    }
    out.push_back(std::move(f));
  }
  if (out.empty()) {
    out.push_back(Finding{"firewall", "info", "No served network to check",
                          "Windows lists no network for the served addresses.", "", "", ""});
  }
  return out;
}

// Quotes are dropped from the path because it is put between quotes, and one inside would end the
// argument early.
std::string FirewallRuleArgs(std::string_view exe) {
  std::string path;
  for (char c : exe)
    if (c != '"') path += c;
  return fmt::format(
      "advfirewall firewall add rule name=\"Veltrano\" dir=in action=allow program=\"{}\" "
      "enable=yes profile=private",
      path);
}

// Has to stay in step with ParseFixArguments, which reads the words that follow kFixFirewall.
std::string FixArguments(bool makePrivate) {
  return std::string(kFixFirewall) + (makePrivate ? " private" : "");
}

// No words give false, the single word "private" gives true, and anything else gives nullopt.
// False is a valid request for the rule alone, so test for a value first.
std::optional<bool> ParseFixArguments(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  if (args.size() == 1 && args[0] == "private") return true;
  return std::nullopt;
}

// The rule is tied to the program and not to port numbers, so it still holds if the ports change.
// NeedsFixRule has to recognise what is built here, or each fix would add another copy.
WinRule FixRule(std::string_view exe) {
  WinRule r;
  r.Name = "Veltrano";
  r.enabled = true;
  r.inbound = true;
  r.allow = true;
  r.profiles = kProfilePrivate;
  for (char c : exe)
    if (c != '"') r.application += c;
  r.localPorts = "";
  r.protocol = 256;
  return r;
}

// The name is not compared, so a matching rule made by hand or renamed later also counts and no
// second one is added.
bool NeedsFixRule(const WindowsFirewall& fw, std::string_view exe) {
  // Any port stands for every port: a rule narrowed to some ports is not
  // the fix's rule, so the fix still adds its own.
  for (const auto& r : fw.rules) {
    if (r.enabled && r.inbound && r.allow && (r.profiles & kProfilePrivate) &&
        r.protocol == 256 && (r.localPorts.empty() || r.localPorts == "*") &&
        !r.application.empty() && ascii::EqualFold(r.application, exe))
      return false;
  }
  return true;
}

// Only public networks qualify; private and domain ones are left as they are. One home adapter on
// the network is enough.
bool MakePrivate(const WinNetwork& n, const std::set<std::string>& homeAdapters) {
  if (n.category != NetCategory::publicNet) return false;
  return std::any_of(n.Adapters.begin(), n.Adapters.end(),
                     [&](const std::string& a) { return homeAdapters.contains(a); });
}

// Puts the elevated copy's exit status into words. A new status needs a case here, or the user
// sees only its number.
std::string FixFailure(int status) {
  switch (status) {
    case kFixDone:
      return "";
    case kFixUsage:
      return "the firewall fix was started with arguments it does not take";
    case kFixNoPolicy:
      return "Windows Firewall’s settings could not be opened";
    case kFixRuleFailed:
      return "Windows Firewall did not take the new rule";
    case kFixCategoryFailed:
      return "the rule was added, but the network could not be set to Private";
  }
  return fmt::format("the firewall change failed (exit status {})", status);
}

}  // namespace veltrano::doctor
