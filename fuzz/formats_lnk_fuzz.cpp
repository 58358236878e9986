// Shortcut files on arbitrary bytes: the reader never reads outside the data,
// never crashes or hangs, and fails only with its one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/formats/lnk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto link = veltrano::formats::ParseLnk(bytes);
  if (!link.ok() && link.error().message() != veltrano::formats::kNotShellLink) std::abort();
  if (link.ok()) {
    auto lookup = [](const std::string& name) -> std::optional<std::string> {
      if (name.size() % 2 == 0) return std::nullopt;
      return "%" + name + "%";
    };
    (void)veltrano::formats::ExpandWinEnv(link->target, lookup);
    (void)veltrano::formats::ExpandWinEnv(link->iconLocation, lookup);
  }
  for (std::size_t at : {std::size_t{0}, size / 2, size > 0 ? size - 1 : 0, size}) {
    (void)veltrano::formats::cstring(bytes, at);
    (void)veltrano::formats::wcstring(bytes, at);
  }
  return 0;
}
