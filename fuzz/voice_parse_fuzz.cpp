// Parse on arbitrary bytes: no crash, no hang, a known kind, and valid UTF-8
// in every field whenever the sentence itself was valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/base/utf8.h"
#include "internal/voice/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const veltrano::voice::Intent in = veltrano::voice::Parse(text);

  using namespace veltrano::voice;
  const std::string_view kind = in.Kind;
  if (kind != kKindAction && kind != kKindOpen && kind != kKindPage && kind != kKindRandom &&
      kind != kKindLast && kind != kKindFallback)
    std::abort();
  if (kind == kKindAction && in.Action.Type.empty()) std::abort();

  // The cleaned text is always valid, whatever came in.
  if (!veltrano::utf8::Valid(clean(text))) std::abort();

  if (veltrano::utf8::Valid(text)) {
    for (std::string_view field : {std::string_view(in.Query), std::string_view(in.Platform),
                                   std::string_view(in.Say), std::string_view(in.Action.Target)}) {
      if (!veltrano::utf8::Valid(field)) std::abort();
    }
  }
  return 0;
}
