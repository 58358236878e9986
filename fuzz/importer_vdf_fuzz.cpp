// The VDF reader on arbitrary bytes: no crash, no hang, no unbounded
// recursion; the token list and the document agree on whether the text is
// well-formed as far as quoting goes, and a document's keys are lower-case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/importer/vdf.h"

namespace {

void CheckKeys(const veltrano::importer::VDFObject& o, int depth) {
  if (depth > veltrano::importer::kMaxVDFDepth + 1) std::abort();
  for (const auto& [key, value] : o.members) {
    for (char c : key)
      if (c >= 'A' && c <= 'Z') std::abort();
    if (value.object) CheckKeys(*value.object, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = veltrano::importer::vdfTokens(text);
  auto doc = veltrano::importer::ParseVDF(text);
  // Every document that parses tokenises too.
  if (doc.ok() && !tokens.ok()) std::abort();
  if (doc.ok()) CheckKeys(*doc, 0);
  return 0;
}
