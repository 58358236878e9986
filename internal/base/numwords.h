// English number words: "zero" to "nineteen" and the tens "twenty" to
// "ninety", with their values and digits. The name matcher, key combos and
// the recognizer's sayable sentences each take the part they need from this
// one table. Constant data, safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace veltrano::numwords {

struct Word {
  std::string_view text;    // "seventeen"
  int value;                // 17
  std::string_view digits;  // "17"
};

// Ordered by value: 0 to 19 at their own index, then 20, 30, ... 90.
inline constexpr std::array<Word, 28> kWords = {{
    {"zero", 0, "0"},         {"one", 1, "1"},         {"two", 2, "2"},
    {"three", 3, "3"},        {"four", 4, "4"},        {"five", 5, "5"},
    {"six", 6, "6"},          {"seven", 7, "7"},       {"eight", 8, "8"},
    {"nine", 9, "9"},         {"ten", 10, "10"},       {"eleven", 11, "11"},
    {"twelve", 12, "12"},     {"thirteen", 13, "13"},  {"fourteen", 14, "14"},
    {"fifteen", 15, "15"},    {"sixteen", 16, "16"},   {"seventeen", 17, "17"},
    {"eighteen", 18, "18"},   {"nineteen", 19, "19"},  {"twenty", 20, "20"},
    {"thirty", 30, "30"},     {"forty", 40, "40"},     {"fifty", 50, "50"},
    {"sixty", 60, "60"},      {"seventy", 70, "70"},   {"eighty", 80, "80"},
    {"ninety", 90, "90"},
}};

// The row of a lower-case word; nullptr for any other text.
constexpr const Word* Find(std::string_view text) {
  for (const Word& w : kWords)
    if (w.text == text) return &w;
  return nullptr;
}

// The word of 0 to 19 or of a multiple of ten up to 90; empty otherwise.
constexpr std::string_view Of(int value) {
  if (value >= 0 && value < 20) return kWords[static_cast<std::size_t>(value)].text;
  if (value >= 20 && value < 100 && value % 10 == 0)
    return kWords[static_cast<std::size_t>(18 + value / 10)].text;
  return {};
}

}  // namespace veltrano::numwords
