// The connection check's Windows calls against the system's own COM servers
// (the firewall policy and the network list) and the elevated fix run end to
// end. Under wine these servers are partial: each call must still come back
// with an answer the check can use, or with words that say what is unknown
// or failed, never a crash or a hang. Each test prints what the system
// answered, so a run shows which paths were exercised.
// The order matters: Winsock before windows.h, the helper API after both.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "internal/doctor/doctor.h"
#include "internal/doctor/probe.h"
#include "internal/netutil/netutil.h"

namespace veltrano::doctor {
namespace {

const std::vector<int> kPorts = {8765, 8764};

int RulesFor(const WindowsFirewall& fw, const std::string& exe) {
  return static_cast<int>(std::count_if(fw.rules.begin(), fw.rules.end(), [&](const WinRule& r) {
    return r.Name == "Veltrano" && r.application == exe;
  }));
}

// The names of the loopback adapters, as the system lists them.
std::vector<std::string> LoopbackAdapters() {
  std::vector<std::string> out;
  ULONG size = 16384;
  std::string buf(size, '\0');
  auto* head = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, head, &size) != NO_ERROR) return out;
  for (auto* a = head; a != nullptr; a = a->Next) {
    if (a->IfType != IF_TYPE_SOFTWARE_LOOPBACK || a->FriendlyName == nullptr) continue;
    const std::wstring w(a->FriendlyName);
    std::string name;
    for (wchar_t c : w) name += c < 0x80 ? static_cast<char>(c) : '?';
    out.push_back(name);
  }
  return out;
}

TEST(WindowsFirewallSystem, ProbeAnswersOrSaysUnknown) {
  const WindowsFirewall fw = ProbeWindowsFirewall();
  // Loopback is never offered as a network the phone could use.
  for (const auto& lo : LoopbackAdapters())
    for (const auto& n : fw.networks)
      for (const auto& a : n.Adapters) EXPECT_NE(a, lo) << "network \"" << n.Name << "\"";
  std::printf("firewall policy read: %s; firewall on for profiles %d; block-all %d; %zu inbound "
              "rules; %zu connected networks\n",
              fw.read ? "yes" : "no", fw.enabledProfiles, fw.blockAllInbound, fw.rules.size(),
              fw.networks.size());
  for (const auto& n : fw.networks) {
    std::string adapters;
    for (const auto& a : n.Adapters) adapters += (adapters.empty() ? "" : ", ") + a;
    std::printf("  network \"%s\": category %d, adapters [%s], interface %d\n", n.Name.c_str(),
                static_cast<int>(n.category), adapters.c_str(), n.interfaceIndex);
  }
  EXPECT_EQ(fw.enabledProfiles & ~7, 0);
  EXPECT_EQ(fw.blockAllInbound & ~7, 0);
  for (const auto& r : fw.rules) EXPECT_TRUE(r.inbound) << r.Name;

  const auto fs = WindowsFirewallFindings(fw, "C:\\Veltrano\\veltrano.exe", kPorts, {});
  ASSERT_FALSE(fs.empty());
  for (const auto& f : fs) {
    EXPECT_FALSE(f.title.empty()) << f.id;
    std::printf("  finding %s (%s): %s\n", f.id.c_str(), f.level.c_str(), f.title.c_str());
  }
  if (!fw.read) {
    EXPECT_EQ(fs[0].id, "firewall");
    EXPECT_EQ(fs[0].level, "warn") << "an unread firewall is unknown, not fine";
    EXPECT_EQ(fs[0].action, "firewall-fix");
  }
}

TEST(WindowsFirewallSystem, DefaultRoutesNameKnownAdapters) {
  const auto routes = SystemDefaultRoutes();
  auto ifs = netutil::SystemInterfaces();
  ASSERT_TRUE(ifs.ok()) << ifs.error().message();
  for (const auto& name : routes) {
    std::printf("default route through \"%s\"\n", name.c_str());
    EXPECT_TRUE(std::any_of(ifs->begin(), ifs->end(),
                            [&](const netutil::NetInterface& i) { return i.Name == name; }))
        << name << " is not an adapter of the interface list";
  }
}

TEST(WindowsFirewallSystem, RuleIsAddedOnceAndThenLetsTheProgramIn) {
  const std::string exe = "C:\\Veltrano test\\veltrano.exe";
  const Status first = AddFirewallRule(exe);
  std::printf("adding the rule: %s\n", first.ok() ? "done" : first.error().message().c_str());
  if (!first.ok()) {
    EXPECT_FALSE(first.error().message().empty());
    return;
  }
  const WindowsFirewall fw = ProbeWindowsFirewall();
  const int listed = RulesFor(fw, exe);
  std::printf("the policy lists %d such rule(s) afterwards\n", listed);
  if (listed == 0) return;  // a policy that takes rules but does not list them
  EXPECT_EQ(listed, 1);
  EXPECT_FALSE(NeedsFixRule(fw, exe));
  EXPECT_TRUE(WindowsAllows(fw, kProfilePrivate, exe, kPorts));

  ASSERT_TRUE(AddFirewallRule(exe).ok());
  EXPECT_EQ(RulesFor(ProbeWindowsFirewall(), exe), 1) << "a second fix added a second rule";
}

TEST(WindowsFirewallSystem, HomeNetworksToPrivateAnswersClearly) {
  auto ifs = netutil::SystemInterfaces();
  ASSERT_TRUE(ifs.ok()) << ifs.error().message();
  for (const auto& a : Addresses(*ifs, {}, ""))
    std::printf("address %s on \"%s\": %s\n", a.IP.c_str(), a.Interface.c_str(),
                std::string(KindWord(a.kind)).c_str());
  const Result<int> set = MakeHomeNetworksPrivate();
  if (set.ok()) {
    std::printf("networks set to Private: %d\n", *set);
    EXPECT_GE(*set, 0);
  } else {
    std::printf("setting networks to Private: %s\n", set.error().message().c_str());
    EXPECT_FALSE(set.error().message().empty());
  }
}

// The network list's category change on a network that holds an adapter
// of this system, whatever its addresses.
TEST(WindowsFirewallSystem, NetworkOfAnAdapterSetToPrivate) {
  const WindowsFirewall before = ProbeWindowsFirewall();
  const auto pub = std::find_if(before.networks.begin(), before.networks.end(), [](const auto& n) {
    return n.category == NetCategory::publicNet && !n.Adapters.empty();
  });
  if (pub == before.networks.end()) {
    std::printf("no public network with an adapter to set to Private\n");
    return;
  }
  const Result<int> set = SetNetworksPrivate({pub->Adapters.back()});
  std::printf("setting the network of \"%s\" to Private: %s\n", pub->Adapters.back().c_str(),
              set.ok() ? (std::to_string(*set) + " set").c_str() : set.error().message().c_str());
  if (!set.ok()) {
    EXPECT_FALSE(set.error().message().empty());
    return;
  }
  EXPECT_GE(*set, 1);
  int privateNow = 0;
  for (const auto& n : ProbeWindowsFirewall().networks)
    privateNow += n.category == NetCategory::privateNet ? 1 : 0;
  std::printf("networks Private afterwards: %d of %zu\n", privateNow, before.networks.size());
}

TEST(WindowsFirewallSystem, ElevatedCopyTakesOnlyItsTwoCommandLines) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"public"}, {"private", "private"}, {"C:\\other.exe"}, {""}}) {
    EXPECT_EQ(FixFirewallMain(args), kFixUsage) << (args.empty() ? "" : args[0]);
  }
  const int status = FixFirewallMain({});
  std::printf("the elevated copy's work in this process: status %d (%s)\n", status,
              status == kFixDone ? "done" : FixFailure(status).c_str());
  EXPECT_TRUE(status == kFixDone || status == kFixNoPolicy || status == kFixRuleFailed) << status;
}

// The program hands the fix's command line to the fix and nothing else of it
// runs: a wrong argument ends it at once with the usage status.
TEST(WindowsFirewallSystem, ProgramStartedForTheFixOnlyFixes) {
  struct Case {
    std::wstring args;
    std::vector<int> want;
  } cases[] = {
      {L" --fix-firewall public", {kFixUsage}},
      {L" --fix-firewall", {kFixDone, kFixNoPolicy, kFixRuleFailed}},
  };
  const std::wstring exe = std::filesystem::u8path(VELTRANO_BIN).wstring();
  for (const auto& c : cases) {
    std::wstring line = L"\"" + exe + L"\"" + c.args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi))
        << GetLastError();
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0) << "the program kept running";
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::printf("veltrano.exe%ls: status %lu\n", c.args.c_str(), static_cast<unsigned long>(code));
    EXPECT_NE(std::find(c.want.begin(), c.want.end(), static_cast<int>(code)), c.want.end())
        << static_cast<unsigned long>(code);
  }
}

// The whole fix as the settings page starts it: our own program through the
// "runas" verb with the fixed argument, waited for, its status in words.
TEST(WindowsFirewallSystem, FixRunsTheProgramAndReportsItsStatus) {
  const Status s = FixWindowsFirewall(VELTRANO_BIN, false);
  std::printf("the fix through the runas verb: %s\n", s.ok() ? "done" : s.error().message().c_str());
  if (!s.ok()) {
    EXPECT_FALSE(s.error().message().empty());
    EXPECT_EQ(s.error().message().find("exit status"), std::string::npos)
        << "the program ended with a status the fix has no words for";
  }
}

}  // namespace
}  // namespace veltrano::doctor
