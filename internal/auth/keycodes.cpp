/*
 * Issues codes into a list ordered by age and erases each on its first match; both calls drop
 * expired codes first, under the lock.
 */
#include "internal/auth/keycodes.h"

#include <algorithm>

#include "internal/auth/auth.h"

namespace veltrano::auth {

void KeyCodes::dropExpiredLocked(Time t) {
  // A code is already dead at the moment of its expiry, 60 seconds after issue.
  std::erase_if(codes_, [t](const entry& e) { return t >= e.expires; });
}

std::string KeyCodes::Issue() {
  std::string code = RandomToken(24);
  const Time t = now();
  std::lock_guard lk(mu_);
  dropExpiredLocked(t);
  while (codes_.size() >= kMaxCodes) codes_.erase(codes_.begin());
  codes_.push_back({code, t + kCodeLife});
  return code;
}

bool KeyCodes::Redeem(std::string_view code) {
  const Time t = now();
  std::lock_guard lk(mu_);
  dropExpiredLocked(t);
  // Every outstanding code is compared, so the time taken says nothing about
  // which one came close.
  std::size_t found = codes_.size();
  for (std::size_t i = 0; i < codes_.size(); ++i) {
    if (SecretEqual(code, codes_[i].code) && !code.empty()) found = i;
  }
  if (found == codes_.size()) return false;
  codes_.erase(codes_.begin() + static_cast<std::ptrdiff_t>(found));
  return true;
}

}  // namespace veltrano::auth
