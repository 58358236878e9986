// The Windows side of the connection check: the default route from the
// forwarding table, the network list's categories, the firewall policy's
// rules, and the elevated fix. Every COM call of the check runs on the
// doctor's own thread, those of the fix in the elevated copy; nothing here
// decides (doctor.h decides), it only reads and carries out.
// The order matters: Winsock before windows.h, the helper APIs after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <netfw.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
// clang-format on

#include <functional>
#include <map>
#include <set>
#include <string>

#include "internal/base/utf8.h"
#include "internal/doctor/probe.h"

namespace veltrano::doctor {

namespace {

// COM hands out a null string where the text is empty.
std::string Utf8(const wchar_t* w) { return w == nullptr ? std::string() : utf8::Narrow(w); }

// The class ids of the two COM servers, as documented.
const CLSID kNetFwPolicy2 = {
    0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};
const CLSID kNetworkListManager = {
    0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};
const CLSID kNetFwRule = {
    0x2c5bc43e, 0x3369, 0x4c33, {0xab, 0x0c, 0xbe, 0x94, 0x69, 0x67, 0x7a, 0xf4}};

// Owns one COM reference and releases it at the end of the scope. put() hands out the address for
// a call to fill and releases nothing first, so use it on an empty Com; the loops below declare a
// fresh one on every pass for that reason.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Owns one BSTR, either made from UTF-8 text or filled by a getter through &b. Copying is ruled
// out because both copies would free the same string. Freeing a null one does nothing, so a getter
// that failed needs no special care.
struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  explicit Bstr(const std::string& s) : b(SysAllocString(utf8::Widen(s).c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b); }
  std::string str() const { return Utf8(b); }
};

std::string Hex(HRESULT hr) {
  char s[16];
  snprintf(s, sizeof s, "0x%08lX", static_cast<unsigned long>(hr));
  return s;
}

struct AdapterInfo {
  std::string name;
  ULONG index = 0;
  bool loopback = false;  // no phone reaches the PC through it
};

// Adapters by the GUID text the network list reports, and names by index.
void ReadAdapters(std::map<std::string, AdapterInfo>& byGuid,
                  std::map<ULONG, std::string>& byIndex) {
  // The size goes in as the room there is and comes back as the room needed. The adapter list can
  // grow between two calls, so an overflow is tried again, three calls at most. After any failure
  // the maps stay as they were, and callers then find no adapters.
  ULONG size = 16384;
  std::string buf;
  for (int tries = 0; tries < 3; ++tries) {
    buf.resize(size);
    auto* head = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
    const ULONG r = GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, head, &size);
    if (r == ERROR_BUFFER_OVERFLOW) continue;
    if (r != NO_ERROR) return;
    for (auto* a = head; a != nullptr; a = a->Next) {
      std::string guid = a->AdapterName != nullptr ? a->AdapterName : "";
      // GuidText prints capital hex digits, so the key has to be in capitals for the lookup in
      // ReadNetworks to hit.
      for (auto& c : guid) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      AdapterInfo ad{Utf8(a->FriendlyName), a->IfIndex,
                     a->IfType == IF_TYPE_SOFTWARE_LOOPBACK};
      byGuid[guid] = ad;
      byIndex[a->IfIndex] = ad.name;
    }
    return;
  }
}

// Braces, four hyphens and 32 hex digits make 38 characters, which fit in the buffer with the
// closing null. The form has to equal the adapter name that ReadAdapters uses as its key.
std::string GuidText(const GUID& g) {
  char s[40];
  snprintf(s, sizeof s, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
           g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

// A COM apartment for the calling thread while it lives.
struct Apartment {
  // True also when COM was already set up on this thread in the same mode, since that success has
  // to be balanced too. If the thread has another mode, the call fails and there is nothing to
  // undo.
  bool ours = false;
  Apartment() { ours = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
  ~Apartment() {
    if (ours) CoUninitialize();
  }
};

// Each connected network, read into fw.networks; `each` may act on it.
using NetworkVisitor = std::function<void(INetwork*, const WinNetwork&)>;

// Needs a COM apartment on the calling thread. If the network list can't be opened, fw.networks is
// left untouched and the visitor is not called. A connection whose adapter is not in the map is
// left out, but its network is still listed.
void ReadNetworks(WindowsFirewall& fw, const NetworkVisitor& each = {}) {
  std::map<std::string, AdapterInfo> byGuid;
  std::map<ULONG, std::string> byIndex;
  ReadAdapters(byGuid, byIndex);
  Com<INetworkListManager> nlm;
  if (FAILED(CoCreateInstance(kNetworkListManager, nullptr, CLSCTX_ALL,
                              __uuidof(INetworkListManager), reinterpret_cast<void**>(nlm.put()))))
    return;
  Com<IEnumNetworks> nets;
  if (FAILED(nlm->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, nets.put())) || !nets) return;
  for (;;) {
    Com<INetwork> net;
    ULONG got = 0;
    if (nets->Next(1, net.put(), &got) != S_OK || got == 0) break;
    WinNetwork w;
    Bstr name;
    if (SUCCEEDED(net->GetName(&name.b))) w.Name = name.str();
    // Set before the call, so a category that can't be read is reported as public.
    NLM_NETWORK_CATEGORY cat = NLM_NETWORK_CATEGORY_PUBLIC;
    net->GetCategory(&cat);
    w.category = cat == NLM_NETWORK_CATEGORY_PRIVATE                ? NetCategory::privateNet
                 : cat == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED ? NetCategory::domain
                                                                    : NetCategory::publicNet;
    Com<IEnumNetworkConnections> conns;
    // Counted so that a network with only loopback can be told from one whose adapters are simply
    // unknown; the first is dropped, the second kept.
    int loopbacks = 0;
    if (SUCCEEDED(net->GetNetworkConnections(conns.put())) && conns) {
      for (;;) {
        Com<INetworkConnection> c;
        ULONG n = 0;
        if (conns->Next(1, c.put(), &n) != S_OK || n == 0) break;
        GUID id{};
        if (FAILED(c->GetAdapterId(&id))) continue;
        auto it = byGuid.find(GuidText(id));
        if (it == byGuid.end()) continue;
        if (it->second.loopback) {
          ++loopbacks;
          continue;
        }
        w.Adapters.push_back(it->second.name);
        // The first adapter that is not loopback gives the index; zero means none has been found
        // yet.
        if (w.interfaceIndex == 0) w.interfaceIndex = static_cast<int>(it->second.index);
      }
    }
    // A network of the loopback adapter alone (wine lists one, as public) is
    // never one a phone could use.
    if (loopbacks > 0 && w.Adapters.empty()) continue;
    // The visitor borrows the pointer for the length of the call only. It has to run before the
    // next line, which moves the contents out of w.
    if (each) each(net.p, w);
    fw.networks.push_back(std::move(w));
  }
}

HRESULT OpenPolicy(Com<INetFwPolicy2>& policy) {
  return CoCreateInstance(kNetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                          reinterpret_cast<void**>(policy.put()));
}

// False only if the policy itself can't be opened. The profile masks are built first, one bit per
// profile, and the rules are then listed through a COM enumerator.
bool ReadPolicy(WindowsFirewall& fw) {
  Com<INetFwPolicy2> policy;
  if (FAILED(OpenPolicy(policy))) return false;
  fw.enabledProfiles = 0;
  fw.blockAllInbound = 0;
  for (int profile : {kProfileDomain, kProfilePrivate, kProfilePublic}) {
    VARIANT_BOOL on = VARIANT_FALSE;
    const auto p = static_cast<NET_FW_PROFILE_TYPE2>(profile);
    if (SUCCEEDED(policy->get_FirewallEnabled(p, &on)) && on != VARIANT_FALSE)
      fw.enabledProfiles |= profile;
    VARIANT_BOOL block = VARIANT_FALSE;
    if (SUCCEEDED(policy->get_BlockAllInboundTraffic(p, &block)) && block != VARIANT_FALSE)
      fw.blockAllInbound |= profile;
  }
  Com<INetFwRules> rules;
  if (FAILED(policy->get_Rules(rules.put())) || !rules) return true;
  Com<IUnknown> unk;
  if (FAILED(rules->get__NewEnum(unk.put())) || !unk) return true;
  Com<IEnumVARIANT> en;
  if (FAILED(unk->QueryInterface(__uuidof(IEnumVARIANT), reinterpret_cast<void**>(en.put()))))
    return true;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG got = 0;
    if (en->Next(1, &v, &got) != S_OK || got == 0) break;
    // Holds a reference of its own, separate from the one in v, which VariantClear gives back at
    // the end of each pass.
    Com<INetFwRule> r;
    if (v.vt == VT_DISPATCH && v.pdispVal != nullptr &&
        SUCCEEDED(
            v.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(r.put())))) {
      WinRule w;
      Bstr name, app, ports;
      if (SUCCEEDED(r->get_Name(&name.b))) w.Name = name.str();
      VARIANT_BOOL enabled = VARIANT_FALSE;
      r->get_Enabled(&enabled);
      w.enabled = enabled != VARIANT_FALSE;
      // The starting values stand if a getter fails: outgoing, blocking, disabled. A rule whose
      // direction can't be read is therefore not kept.
      NET_FW_RULE_DIRECTION dir = NET_FW_RULE_DIR_OUT;
      r->get_Direction(&dir);
      w.inbound = dir == NET_FW_RULE_DIR_IN;
      NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
      r->get_Action(&action);
      w.allow = action == NET_FW_ACTION_ALLOW;
      long profiles = 0;
      r->get_Profiles(&profiles);
      w.profiles = static_cast<int>(profiles);
      if (SUCCEEDED(r->get_ApplicationName(&app.b))) w.application = app.str();
      if (SUCCEEDED(r->get_LocalPorts(&ports.b))) w.localPorts = ports.str();
      long proto = 256;
      r->get_Protocol(&proto);
      w.protocol = static_cast<int>(proto);
      // Only incoming rules are stored, as the verdicts ask about nothing else.
      if (w.inbound) fw.rules.push_back(std::move(w));
    }
    VariantClear(&v);
  }
  return true;
}

}  // namespace

// The apartment is declared first so that it outlives every COM pointer used below. Networks are
// read even when the policy was not, and read tells the caller whether the rules mean anything.
WindowsFirewall ProbeWindowsFirewall() {
  Apartment apt;
  WindowsFirewall fw;
  fw.read = ReadPolicy(fw);
  ReadNetworks(fw);
  return fw;
}

// Names the adapters that carry a default route, in the order of the forwarding table, for IPv4
// and IPv6 together.
std::vector<std::string> SystemDefaultRoutes() {
  std::vector<std::string> out;
  std::map<std::string, AdapterInfo> byGuid;
  std::map<ULONG, std::string> byIndex;
  ReadAdapters(byGuid, byIndex);
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) return out;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    // A prefix length of zero matches every address, which is what makes a route the default one.
    if (row.DestinationPrefix.PrefixLength != 0) continue;
    auto it = byIndex.find(row.InterfaceIndex);
    if (it == byIndex.end()) continue;
    bool seen = false;
    // An adapter often has a default route for IPv4 and another for IPv6; it is named once.
    for (const auto& n : out) seen = seen || n == it->second;
    if (!seen) out.push_back(it->second);
  }
  FreeMibTable(table);
  return out;
}

// Can be called again without harm to the list: if NeedsFixRule finds an equal rule, it returns OK
// and changes nothing. Otherwise it fills a new rule object from FixRule and adds it. Changing the
// policy takes administrator rights, which is why the fix runs in an elevated copy.
Status AddFirewallRule(const std::string& exe) {
  Apartment apt;
  WindowsFirewall fw;
  Com<INetFwPolicy2> policy;
  if (HRESULT hr = OpenPolicy(policy); FAILED(hr))
    return Errorf("cannot open the firewall policy ({})", Hex(hr));
  if (!ReadPolicy(fw)) return Error("cannot read the firewall policy");
  if (!NeedsFixRule(fw, exe)) return OK();
  const WinRule want = FixRule(exe);
  Com<INetFwRule> rule;
  if (HRESULT hr = CoCreateInstance(kNetFwRule, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                                    reinterpret_cast<void**>(rule.put()));
      FAILED(hr))
    return Errorf("cannot make a firewall rule ({})", Hex(hr));
  Bstr name(want.Name), app(want.application);
  // Each step runs only if the one before succeeded, so hr holds the first failure. Direction,
  // action and enabled are written as constants here and not taken from want, so a change to those
  // in FixRule has to be made here too.
  HRESULT hr = rule->put_Name(name.b);
  if (SUCCEEDED(hr)) hr = rule->put_ApplicationName(app.b);
  if (SUCCEEDED(hr)) hr = rule->put_Protocol(want.protocol);
  if (SUCCEEDED(hr)) hr = rule->put_Direction(NET_FW_RULE_DIR_IN);
  if (SUCCEEDED(hr)) hr = rule->put_Action(NET_FW_ACTION_ALLOW);
  if (SUCCEEDED(hr)) hr = rule->put_Profiles(want.profiles);
  if (SUCCEEDED(hr)) hr = rule->put_Enabled(VARIANT_TRUE);
  if (FAILED(hr)) return Errorf("cannot fill in the firewall rule ({})", Hex(hr));
  Com<INetFwRules> rules;
  if (hr = policy->get_Rules(rules.put()); FAILED(hr) || !rules)
    return Errorf("cannot open the firewall rules ({})", Hex(hr));
  // Until this call the rule is only an object in memory, so an earlier return leaves the firewall
  // as it was.
  if (hr = rules->Add(rule.p); FAILED(hr))
    return Errorf("the firewall refused the rule ({})", Hex(hr));
  return OK();
}

// Collects the names of the interfaces that hold a home address and passes them on. They are
// compared with the adapter names from ReadNetworks, so both have to be the same friendly names.
Result<int> MakeHomeNetworksPrivate() {
  std::set<std::string> home;
  auto ifs = netutil::SystemInterfaces();
  if (!ifs.ok()) return ifs.error();
  for (const auto& a : Addresses(*ifs, {}, ""))
    if (a.kind == Kind::home) home.insert(a.Interface);
  return SetNetworksPrivate(home);
}

// Returns how many networks were changed; zero means none needed it. A refusal doesn't stop the
// others, but one is enough to turn the result into an error, even if some networks have been
// changed by then.
Result<int> SetNetworksPrivate(const std::set<std::string>& home) {
  Apartment apt;
  WindowsFirewall fw;
  int set = 0;
  std::string failed;
  ReadNetworks(fw, [&](INetwork* net, const WinNetwork& w) {
    if (!MakePrivate(w, home)) return;
    if (HRESULT hr = net->SetCategory(NLM_NETWORK_CATEGORY_PRIVATE); FAILED(hr)) {
      const std::string name = !w.Name.empty()       ? w.Name
                               : !w.Adapters.empty() ? w.Adapters.front()
                                                     : std::string("unnamed network");
      const std::string item = "“" + name + "” (" + Hex(hr) + ")";
      // The same network and error code are named once, even if the list holds that network twice.
      if (failed.find(item) == std::string::npos) failed += (failed.empty() ? "" : ", ") + item;
      return;
    }
    ++set;
  });
  if (!failed.empty()) return Error("cannot set to Private: " + failed);
  return set;
}

// The work of the elevated copy. Its return value is the exit status that FixWindowsFirewall puts
// into words through FixFailure. The arguments are checked before anything is opened or changed,
// and the rule is made for this program's own path, not for one passed in.
int FixFirewallMain(const std::vector<std::string>& args) {
  const auto makePrivate = ParseFixArguments(args);
  if (!makePrivate) return kFixUsage;
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // When the path doesn't fit, the call returns the full buffer size, so n equal to the size means
  // a cut-off path.
  if (n == 0 || n >= self.size()) return kFixRuleFailed;
  self.resize(n);
  {
    // Opens the policy just to tell kFixNoPolicy from kFixRuleFailed. The block closes it again
    // before AddFirewallRule sets up an apartment of its own.
    Apartment apt;
    Com<INetFwPolicy2> policy;
    if (FAILED(OpenPolicy(policy))) return kFixNoPolicy;
  }
  if (!AddFirewallRule(Utf8(self.c_str())).ok()) return kFixRuleFailed;
  // Comes after the rule, so with kFixCategoryFailed the rule is already in place, as the wording
  // in FixFailure says.
  if (*makePrivate && !MakeHomeNetworksPrivate().ok()) return kFixCategoryFailed;
  return kFixDone;
}

// Starts the program again with administrator rights, waits for it and turns its exit status into
// a Status. The calling thread is held up for as long as the prompt and the fix take.
Status FixWindowsFirewall(const std::string& exe, bool makePrivate) {
  // Only our own program and a fixed argument go through the prompt.
  const std::wstring file = utf8::Widen(exe);
  const std::wstring args = utf8::Widen(FixArguments(makePrivate));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The first flag hands back the process handle that the wait below needs. The second makes the
  // call finish the launch before it returns.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  // Points into file, as the next line does into args, so both strings have to live until the call
  // is done.
  info.lpFile = file.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    const DWORD e = GetLastError();
    // Saying no at the prompt is the user's choice and gets its own words instead of an error
    // number.
    if (e == ERROR_CANCELLED) return Error("the administrator prompt was declined");
    return Errorf("cannot ask for administrator rights (error {})", static_cast<unsigned long>(e));
  }
  if (info.hProcess == nullptr) return OK();
  const DWORD waited = WaitForSingleObject(info.hProcess, 60000);
  DWORD code = 0;
  // The exit code is asked for only once the wait has seen the process end. A process still
  // running after 60000 ms is not stopped; only the waiting ends.
  const bool ended = waited == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (!ended) return Error("the firewall change did not finish within a minute");
  if (code != 0) return Error(FixFailure(static_cast<int>(code)));
  return OK();
}

}  // namespace veltrano::doctor
