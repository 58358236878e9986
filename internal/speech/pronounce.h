// Pronunciations for the grammar's words: the model's dictionary where it
// has the word, otherwise derived from espeak-ng's phonemes, mapped onto the
// model's phone set. A word that the decoder cannot pronounce would stop the
// whole grammar from loading, so every word gets one.
//
// Pure functions, except EspeakIPA, which runs espeak-ng as a child process
// (fixed argument vector, never a shell). Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::speech {

// The phones (CMU's set, as "D OW T AH") for espeak-ng's IPA text of one
// word; empty when nothing in it maps to a phone.
std::string PhonesFromIPA(std::string_view ipa);

// A rough pronunciation from the letters alone, for when espeak-ng is
// missing: better a poor guess than a grammar that does not load.
std::string PhonesFromLetters(std::string_view word);

// The pronunciations of the wanted words that the dictionary file (CMU
// format: "word PH ON ES", alternates as "word(2) ...") holds, in its order.
// Words absent from it are absent from the map.
Result<std::map<std::string, std::vector<std::string>>> ReadDictionary(
    const std::string& path, const std::set<std::string>& wanted);

// espeak-ng's IPA text for one word of ASCII lower-case letters and
// apostrophes (others are refused), spoken in American English.
using IPAFunc = std::function<Result<std::string>(std::string_view word)>;
Result<std::string> EspeakIPA(const std::string& program, std::string_view word);

// The same for several such words in as few runs as it takes (one per 200
// words, or fewer long ones, so that a run's whole answer is kept), four
// runs at a time, in their order: one run costs about what a single word
// does, and a first use may meet thousands of words the dictionary lacks.
// A word espeak-ng gives nothing for is empty; a run whose answer does not
// line up with its words is asked again in halves.
using IPAsFunc = std::function<Result<std::vector<std::string>>(const std::vector<std::string>&)>;
Result<std::vector<std::string>> EspeakIPAs(const std::string& program,
                                            const std::vector<std::string>& words);

// A pronunciation for every word: the dictionary's, else derived from
// `ipas` (asked once for every word the dictionary lacks) or `ipa` (word by
// word, when `ipas` is unset or fails), else from dictionary words that it
// is made of ("fullscreen": "full" and "screen"), else from the letters.
Result<std::map<std::string, std::vector<std::string>>> Pronounce(
    const std::vector<std::string>& words, const std::string& dictPath, const IPAFunc& ipa,
    const IPAsFunc& ipas = {});

}  // namespace veltrano::speech
