/*
 * Applies the header's one-character Lower byte by byte; EqualFold refuses unequal lengths first,
 * so its index fits both views.
 */
#include "internal/base/ascii.h"

namespace veltrano::ascii {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace veltrano::ascii
