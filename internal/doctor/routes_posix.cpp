// The default route and the (absent) Windows Firewall on Linux.
#include <fstream>
#include <sstream>

#include "internal/doctor/probe.h"

namespace veltrano::doctor {

namespace {
// A file that can't be opened gives an empty string, not an error.
std::string ReadAll(const char* path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

// Either table may be missing, as on a system without IPv6; it then counts as empty.
std::vector<std::string> SystemDefaultRoutes() {
  return DefaultRouteInterfaces(ReadAll("/proc/net/route"), ReadAll("/proc/net/ipv6_route"));
}

// Doctor takes this as its default probe, but Refresh calls it only when Probes.Windows is set.
WindowsFirewall ProbeWindowsFirewall() { return WindowsFirewall{}; }

Status FixWindowsFirewall(const std::string&, bool) {
  return Error("the firewall fix is for Windows");
}

Status AddFirewallRule(const std::string&) { return Error("the firewall fix is for Windows"); }

Result<int> MakeHomeNetworksPrivate() { return Error("the firewall fix is for Windows"); }

Result<int> SetNetworksPrivate(const std::set<std::string>&) {
  return Error("the firewall fix is for Windows");
}

// Answers the usage status whatever the arguments, since there is no elevated copy here.
int FixFirewallMain(const std::vector<std::string>&) { return kFixUsage; }

}  // namespace veltrano::doctor
