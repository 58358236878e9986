// The connection check as a running service: live probes behind a cache.
//
// Cheap facts (the interface list, the default route, what phones did) are
// read at every Report; the slow ones (the firewall, which runs programs, and
// the PC's own handshakes with its listeners) run on the doctor's own thread,
// never on a request's, and Report answers with their last outcome. That
// thread runs a pass at once when Report is called with no recent pass, then
// every `Every` for as long as Report keeps being called (the page polls it
// while the check is on screen), and sleeps after `IdleAfter` without one.
//
// Thread-safe: Report may be called from any number of request threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/jsonwire.h"
#include "internal/doctor/doctor.h"
#include "internal/doctor/journal.h"
#include "internal/netutil/netutil.h"

namespace veltrano::doctor {

// The PC's own handshake with one served address: a TCP connection to the
// setup port and a TLS handshake on the secure port, verified against the
// authority in caPEM, each within timeout.
ListenerCheck CheckListener(const std::string& ip, int httpsPort, int httpPort,
                            const std::string& caPEM, std::chrono::milliseconds timeout);

// The default route's interfaces as the system reports them (Linux: the
// /proc/net route tables; Windows: the forwarding table).
std::vector<std::string> SystemDefaultRoutes();

// Runs a short program and keeps what it printed; `ran` is false when it
// could not start.
using CommandRunner = std::function<CommandOutput(const std::vector<std::string>& argv)>;

// Reads ufw's and firewalld's state through run.
LinuxFirewall ProbeLinuxFirewall(const CommandRunner& run);

// Reads the Windows Firewall policy and the network list (firewall_windows.cpp);
// elsewhere answers an unread state.
WindowsFirewall ProbeWindowsFirewall();

// Windows: asks once for elevation (a User Account Control prompt) and runs
// exe, our own program, with FixArguments(makePrivate); waits up to a
// minute for it. Elsewhere: an error.
Status FixWindowsFirewall(const std::string& exe, bool makePrivate);

// The elevated copy's side (Windows; elsewhere errors). AddFirewallRule adds
// FixRule(exe) through the firewall policy unless NeedsFixRule says one is
// there already. MakeHomeNetworksPrivate sets each connected network that
// MakePrivate picks to Private and answers how many it set.
// SetNetworksPrivate does the same for the public networks that hold one
// of these adapters.
Status AddFirewallRule(const std::string& exe);
Result<int> MakeHomeNetworksPrivate();
Result<int> SetNetworksPrivate(const std::set<std::string>& adapters);
// The elevated copy's whole work, given the arguments after kFixFirewall;
// answers its exit status (kFixDone and the others).
int FixFirewallMain(const std::vector<std::string>& args);

struct Probes {
  netutil::InterfaceLister Interfaces;                      // netutil::SystemInterfaces
  std::function<std::vector<std::string>()> Served;         // the addresses listened on
  std::function<std::vector<netutil::LANAddr>()> Home;      // the QR code uses the first
  std::function<std::pair<int, int>()> Ports;               // httpsPort, httpPort
  std::function<std::vector<std::string>()> DefaultRoutes;  // SystemDefaultRoutes
  CommandRunner Run;                                        // for the Linux firewall
  std::function<WindowsFirewall()> WindowsFW;               // ProbeWindowsFirewall
  std::function<std::string()> CAPEM;
  std::function<std::optional<Time>()> QRSince;  // when a QR code was first offered
  std::function<Time()> Now;
  std::shared_ptr<Journal> Phones;
  std::string Exe;
  bool Windows = false;
  std::chrono::milliseconds Every{3000};
  std::chrono::milliseconds IdleAfter{30000};
  std::chrono::milliseconds Timeout{2000};
};

class Doctor {
 public:
  explicit Doctor(Probes p);
  ~Doctor();
  Doctor(const Doctor&) = delete;
  Doctor& operator=(const Doctor&) = delete;

  // {"checked": time of the last slow pass or null, "trouble": bool,
  //  "qr": the QR code's address or "", "findings": [...]}
  wire::Json Report();
  // Runs the slow probes now, on the calling thread.
  void Refresh();
  // Ends the background thread; Report still answers from the cache.
  void Stop();

 private:
  struct Slow {
    std::optional<LinuxFirewall> linux;
    std::optional<WindowsFirewall> windows;
    std::optional<std::vector<ListenerCheck>> listeners;
    std::optional<Time> checked;
  };
  Time now() const { return p_.Now ? p_.Now() : veltrano::Now(); }
  void loop();

  Probes p_;
  std::mutex mu_;  // guards slow_, wanted_, passing_, stop_
  std::condition_variable cv_;
  Slow slow_;
  std::chrono::steady_clock::time_point wanted_{};
  std::chrono::steady_clock::time_point lastPass_{};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace veltrano::doctor
