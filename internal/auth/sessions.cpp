/*
 * Keeps the live sessions in one vector under a lock. Open, Check and Count sweep out ended
 * sessions before they look at the rest, so no timer is needed and an ended secret is never
 * compared.
 */
#include "internal/auth/sessions.h"

#include <algorithm>

#include "internal/auth/auth.h"

namespace veltrano::auth {

void Sessions::dropEndedLocked(Time t) {
  std::erase_if(live_, [t](const entry& e) {
    return t - e.used >= kSessionIdle || t - e.began >= kSessionLife;
  });
}

std::string Sessions::Open() {
  std::string secret = RandomToken(32);
  const Time t = now();
  std::lock_guard lk(mu_);
  dropEndedLocked(t);
  // Runs after the sweep and before the push, so a live session gives way only when ended ones
  // freed no room.
  while (live_.size() >= kMaxSessions) {
    auto idlest = std::min_element(live_.begin(), live_.end(),
                                   [](const entry& a, const entry& b) { return a.used < b.used; });
    live_.erase(idlest);
  }
  live_.push_back({secret, t, t});
  return secret;
}

bool Sessions::Check(std::string_view secret) {
  if (secret.empty()) return false;
  const Time t = now();
  std::lock_guard lk(mu_);
  dropEndedLocked(t);
  // Every live session is compared, so the time taken says nothing about
  // which one came close.
  entry* found = nullptr;
  for (auto& e : live_)
    if (SecretEqual(secret, e.secret)) found = &e;
  if (found == nullptr) return false;
  found->used = t;
  return true;
}

void Sessions::Clear() {
  std::lock_guard lk(mu_);
  live_.clear();
}

std::size_t Sessions::Count() {
  std::lock_guard lk(mu_);
  dropEndedLocked(now());
  return live_.size();
}

}  // namespace veltrano::auth
