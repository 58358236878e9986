// Score and its relatives on arbitrary query and name pairs: no crash, no
// hang, scores within their range, and the same answer from every road.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/utf8.h"
#include "internal/fuzzy/fuzzy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The query comes before the first NUL, the candidate name after it.
  const std::size_t cut = in.find('\0');
  const std::string_view query = in.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos ? in : in.substr(cut + 1);

  const double s = veltrano::fuzzy::Score(query, name);
  if (!(s >= 0 && s <= 1)) std::abort();

  veltrano::fuzzy::Item item{.ID = "x", .Name = std::string(name), .Boost = 0.1};
  const double si = veltrano::fuzzy::ScoreItem(query, item);
  if (!(si >= 0 && si <= 1.05)) std::abort();
  if (si != (s > 0 ? std::min(s + 0.1, 1.05) : 0)) std::abort();

  // Search takes shortcuts of its own; they must not change the score.
  veltrano::fuzzy::PrepareItem(item);
  for (double minimum : {0.0, 0.45}) {
    const auto results = veltrano::fuzzy::Search(query, {item}, 5, minimum);
    if (results.size() > 1) std::abort();
    if (!results.empty() && results[0].Score != si) std::abort();
    // Only a blank query finds nothing that scores enough.
    if (results.empty() && si >= minimum && !veltrano::utf8::TrimSpace(query).empty()) std::abort();
  }
  return 0;
}
