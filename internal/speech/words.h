// How names and sentences sound: the words a person says for a written
// name ("Halo 2" is "halo two", "N64" is "n sixty four"), and the written
// form of a recognised sentence ("volume thirty" becomes "volume 30"), so
// that a spoken command reads exactly as the same command typed.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrano::speech {

// The words said for a written name, lower case, each of ASCII letters and
// apostrophes only: digits become number words, letter runs without a vowel
// are spelled out ("hd" is "h d"), a lone "+" is "plus" and a lone "-" or
// "−" is "minus", accents are folded and other symbols dropped. Empty when
// nothing in the name can be said.
std::vector<std::string> SpokenWords(std::string_view written);

// The words of s, split at spaces, tabs and line feeds.
std::vector<std::string> SplitWords(std::string_view s);

// The words for 0 to 9999 ("one hundred", "nineteen ninety eight"); empty
// for other numbers.
std::vector<std::string> NumberWords(long n);

// The sentence with every run of number words turned into digits
// ("volume thirty five percent" is "volume 35 percent"). Words are separated
// by single spaces in the result.
std::string DigitsForNumbers(std::string_view sentence);

}  // namespace veltrano::speech
