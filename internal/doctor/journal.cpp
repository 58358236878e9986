/*
 * Keeps one record per phone address with the time of the latest visit to each step. Note writes
 * the records and Phones returns sorted copies; both drop expired entries through pruneLocked,
 * which expects mu_ to be held.
 */
#include "internal/doctor/journal.h"

#include <algorithm>

#include "internal/netutil/ip.h"

namespace veltrano::doctor {

bool IsTrustAlert(int alert) { return alert == 42 || alert == 46 || alert == 48; }

void Journal::Note(std::string_view addr, Step step, int alert) {
  std::string ip(addr);
  if (auto hp = netutil::SplitHostPort(addr)) ip = std::string(hp->host);
  if (!netutil::ParseAddr(ip)) return;
  const Time t = now();
  std::lock_guard lk(mu_);
  auto it = phones_.find(ip);
  if (it == phones_.end()) {
    // Expired records go first, so a live one is evicted only when the map is still full.
    pruneLocked(t);
    if (phones_.size() >= kMaxPhones) {
      auto oldest = std::min_element(phones_.begin(), phones_.end(), [](auto& a, auto& b) {
        return a.second.last < b.second.last;
      });
      phones_.erase(oldest);
    }
    it = phones_.emplace(ip, PhoneSteps{.IP = ip}).first;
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
    // Only moves p.last, below.
    case Step::request:
      break;
  }
  p.last = t;
}

void Journal::pruneLocked(Time now) {
  std::erase_if(phones_,
                [&](const auto& kv) { return !kv.second.last || now - *kv.second.last > kKeep; });
}

std::vector<PhoneSteps> Journal::Phones() {
  std::vector<PhoneSteps> out;
  {
    std::lock_guard lk(mu_);
    pruneLocked(now());
    for (const auto& [_, p] : phones_) out.push_back(p);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.last > b.last; });
  return out;
}

}  // namespace veltrano::doctor
