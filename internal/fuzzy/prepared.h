// The tokenised form of a text that scoring works on. Internal to the package:
// Score and Search prepare both sides themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/fuzzy/fuzzy.h"

namespace veltrano::fuzzy {

struct Token {
  std::string text;
  std::size_t chars = 0;  // code points
};

struct Prepared {
  std::vector<Token> tokens;
  std::string spaced;    // tokens joined with single spaces
  std::string squashed;  // tokens joined without separator
  std::size_t squashedChars = 0;
};

Prepared Prepare(std::string_view text);
double ScorePrepared(const Prepared& query, const Prepared& candidate);
double ScoreItemPrepared(const Prepared& query, const Item& item);

}  // namespace veltrano::fuzzy
