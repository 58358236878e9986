#include "internal/proc/env.h"

#include <cstdlib>
#include <string_view>

#include "internal/base/ascii.h"

extern char** environ;

namespace veltrano::proc {

std::optional<std::string> LookupEnv(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  // Windows matches names without regard to case; buttons written there
  // expect the same here.
  const std::string want = ascii::Lower(name);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (ascii::Lower(entry.substr(0, eq)) == want) return std::string(entry.substr(eq + 1));
  }
  return std::nullopt;
}

std::string Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace veltrano::proc
