// A saved layout arrives as JSON from a phone: decoding it and checking it
// must give a verdict for any bytes, and an accepted layout must stay
// acceptable after a round through its JSON form.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/config/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrano;
  auto doc = wire::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  std::vector<config::Profile> profiles;
  if (!wire::Decode(*doc, profiles, "profiles").ok()) return 0;
  if (!config::ValidateLayout(profiles).ok()) return 0;
  auto again = wire::Parse(wire::Encode(wire::Value(profiles)));
  if (!again.ok()) __builtin_trap();
  std::vector<config::Profile> back;
  if (!wire::Decode(*again, back, "profiles").ok()) __builtin_trap();
  if (!config::ValidateLayout(back).ok()) __builtin_trap();
  return 0;
}
