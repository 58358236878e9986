// Fuzzy name matching: how well a short typed or spoken query ("rl", "ff7",
// "sims four", "witcher 3") names an app, a game, a button or a page, and the
// ranking of candidates by that score.
//
// Scores are between 0 and 1 (1.05 at most after a boost). Callers compare
// them against thresholds of their own, so every constant in fuzzy.cpp is part
// of the behaviour. The package holds no state; every function is safe to call
// from any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::fuzzy {

struct PreparedItem;

// A candidate for Search.
struct Item {
  std::string ID;                    // the caller's identifier, carried through
  std::string Name;                  // the main text that is matched
  std::vector<std::string> Aliases;  // further texts; the best of name and aliases counts
  std::string Kind;                  // carried through ("button", "app", "game" ...)
  double Boost = 0;                  // added to a positive score
  std::string Platform;              // carried through

  // Optional: the tokens of Name and Aliases worked out ahead by PrepareItem,
  // for catalogs that are searched many times. Search ignores them once they
  // no longer belong to Name and Aliases, so they never change a result.
  std::shared_ptr<const PreparedItem> Prepared;

  // Compares the fields above; Prepared is a cache and does not count.
  bool operator==(const Item& o) const;
};

// An item and its score.
struct Result {
  fuzzy::Item Item;
  double Score = 0;

  bool operator==(const Result&) const = default;
};

// The normalised tokens of a text: lower-cased, accents folded, "&" read as
// "and", apostrophes dropped, split at everything that is not a letter or a
// digit; a leading "the"/"a"/"an" of a longer name dropped; number words
// ("four") and Roman numerals after the first token ("vii") turned into digits.
std::vector<std::string> Tokens(std::string_view text);

// Tokens(text) joined with single spaces.
std::string Normalize(std::string_view text);

// How well query names candidate, in [0, 1]. Not symmetric: the first
// argument is the query.
double Score(std::string_view query, std::string_view candidate);

// The best Score of query against the item's name and aliases, plus the
// item's boost (at most 1.05); 0 when nothing matched at all.
double ScoreItem(std::string_view query, const Item& item);

// The items that score at least `minimum`, best first (ties: shorter name
// first, then input order), cut to `limit` when limit is positive. A blank
// query gives nothing.
std::vector<Result> Search(std::string_view query, const std::vector<Item>& items, int limit,
                           double minimum);

// Fills item.Prepared from the item's current name and aliases.
void PrepareItem(Item& item);

// Unicode lower-casing of a whole text (unicode::Lower, in base), under the
// name the matcher's callers know it by.
std::string Lower(std::string_view text);

}  // namespace veltrano::fuzzy
