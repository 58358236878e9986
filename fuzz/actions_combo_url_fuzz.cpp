// Key combos and links come straight from phones; neither parser may crash,
// hang or read out of bounds on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/actions/action.h"
#include "internal/actions/combo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto combo = veltrano::actions::ParseCombo(text);
  if (combo.ok()) {
    // A parsed combo never holds a modifier twice.
    const auto& mods = combo->Modifiers;
    for (std::size_t i = 0; i < mods.size(); ++i)
      for (std::size_t j = i + 1; j < mods.size(); ++j)
        if (mods[i] == mods[j]) __builtin_trap();
  }
  (void)veltrano::actions::ValidateURL(text);
  (void)veltrano::actions::baseName(text);
  return 0;
}
