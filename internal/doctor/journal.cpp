/*
 * Keeps one record of time stamps per phone address. Note files a step under the bare IP, after
 * pruneLocked has dropped stale records and roomLocked has made space; Phones prunes again and
 * returns a sorted copy. Both helpers expect mu_ to be held by the caller.
 */
#include "internal/doctor/journal.h"

#include <algorithm>

#include "internal/netutil/ip.h"

namespace veltrano::doctor {

bool IsTrustAlert(int alert) { return alert == 42 || alert == 46 || alert == 48; }

namespace {

bool IsDevice(const PhoneSteps& p) { return p.paired.has_value() || p.device.has_value(); }

}  // namespace

void Journal::Note(std::string_view addr, Step step, int alert) {
  std::string ip(addr);
  // Text without a port fails the split and is tried whole; what is then no address is not
  // recorded.
  if (auto hp = netutil::SplitHostPort(addr)) ip = std::string(hp->host);
  if (!netutil::ParseAddr(ip)) return;
  const Time t = now();
  const bool device = step == Step::paired || step == Step::device;
  std::lock_guard lk(mu_);
  auto it = phones_.find(ip);
  if (it == phones_.end()) {
    // Expired records go first, so that they don't cost a live phone its place.
    pruneLocked(t);
    roomLocked(device, ip);
    it = phones_.emplace(ip, PhoneSteps{.IP = ip}).first;
  } else if (device && !IsDevice(it->second)) {
    // A stranger that shows a token now counts among the paired.
    roomLocked(true, ip);
  }
  PhoneSteps& p = it->second;
  switch (step) {
    case Step::setup:
      p.setup = t;
      break;
    case Step::refused:
      p.refused = t;
      p.alert = alert;
      break;
    case Step::secure:
      p.secure = t;
      break;
    case Step::paired:
      p.paired = t;
      break;
    case Step::device:
      p.device = t;
      break;
    case Step::request:
      // A plain request leaves its trace only in last, set below for each step.
      break;
  }
  p.last = t;
}

// Drops the oldest of one kind until fewer than the cap remain, not counting except. With 32
// strangers stored and a new one coming, the first pass counts 32 and erases one; the second
// counts 31 and returns.
void Journal::roomLocked(bool device, std::string_view except) {
  const std::size_t cap = device ? kMaxDevices : kMaxStrangers;
  for (;;) {
    std::size_t n = 0;
    auto oldest = phones_.end();
    for (auto i = phones_.begin(); i != phones_.end(); ++i) {
      if (IsDevice(i->second) != device || i->first == except) continue;
      ++n;
      if (oldest == phones_.end() || i->second.last < oldest->second.last) oldest = i;
    }
    if (n < cap || oldest == phones_.end()) return;
    phones_.erase(oldest);
  }
}

void Journal::pruneLocked(Time now) {
  std::erase_if(phones_,
                [&](const auto& kv) { return !kv.second.last || now - *kv.second.last > kKeep; });
}

std::vector<PhoneSteps> Journal::Phones() {
  std::vector<PhoneSteps> out;
  {
    std::lock_guard lk(mu_);
    // Pruning here too lets old phones vanish even when no new address calls Note.
    pruneLocked(now());
    for (const auto& [_, p] : phones_) out.push_back(p);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (IsDevice(a) != IsDevice(b)) return IsDevice(a);
    return a.last > b.last;
  });
  return out;
}

}  // namespace veltrano::doctor
