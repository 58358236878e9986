// Shortcut files on arbitrary bytes: the reader never reads outside the data,
// never crashes or hangs, and fails only with its one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/formats/lnk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto link = veltrano::platform::ParseLnk(bytes);
  if (!link.ok() && link.error().message() != veltrano::platform::kNotShellLink) std::abort();
  if (link.ok()) {
    auto lookup = [](const std::string& name) -> std::optional<std::string> {
      if (name.size() % 2 == 0) return std::nullopt;
      return "%" + name + "%";
    };
    (void)veltrano::platform::ExpandWinEnv(link->target, lookup);
    (void)veltrano::platform::ExpandWinEnv(link->iconLocation, lookup);
  }
  for (std::size_t at : {std::size_t{0}, size / 2, size > 0 ? size - 1 : 0, size}) {
    (void)veltrano::platform::cstring(bytes, at);
    (void)veltrano::platform::wcstring(bytes, at);
  }
  return 0;
}
