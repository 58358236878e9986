// What phones did, per address, for the connection check.
//
// The web handlers note each step a phone reaches (setup page, a refused
// certificate, the secure app, pairing, a request as a paired device, any
// request); the check turns the record into words. The record is bounded:
// only the last hour, at most kMaxStrangers addresses of devices that never
// showed a paired device's token and kMaxDevices of those that did, each
// kind losing its own oldest first: however many strangers come, they never
// push a paired phone out. Safe from any thread; Note is a short map update
// under the journal's own lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/timefmt.h"
#include "internal/doctor/doctor.h"

namespace veltrano::doctor {

enum class Step { setup, refused, secure, paired, device, request };

class Journal {
 public:
  static constexpr std::size_t kMaxStrangers = 32;
  static constexpr std::size_t kMaxDevices = 32;
  static constexpr auto kKeep = std::chrono::hours(1);

  std::function<Time()> Now;  // the system clock when empty

  // Records that the phone at ip (an address, or "ip:port") reached a step;
  // alert is the TLS alert of a refusal. Every step also counts as a request.
  void Note(std::string_view ip, Step step, int alert = 0);
  // The phones seen in the last hour: paired ones first, each kind most
  // recent first.
  std::vector<PhoneSteps> Phones();

 private:
  Time now() const { return Now ? Now() : veltrano::Now(); }
  void pruneLocked(Time now);
  // Makes room for one more address of its kind by dropping that kind's
  // oldest, never one of the other kind's.
  void roomLocked(bool device, std::string_view except);

  std::mutex mu_;
  std::map<std::string, PhoneSteps, std::less<>> phones_;
};

// Whether a TLS alert is one a browser sends when it does not trust the
// certificate: bad_certificate (42), certificate_unknown (46), unknown_ca (48).
bool IsTrustAlert(int alert);

}  // namespace veltrano::doctor
