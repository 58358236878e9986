// A key combination: modifiers held down around one press of a key, all as
// Windows virtual-key codes (the system's key vocabulary on every platform).
#pragma once

#include <cstdint>
#include <vector>

namespace veltrano::actions {

struct Combo {
  std::vector<std::uint16_t> Modifiers;  // in the order the text named them, each once
  std::uint16_t Key = 0;

  bool operator==(const Combo&) const = default;
};

}  // namespace veltrano::actions
