// The command phrase parser: turns a sentence that a user typed or spoke on
// the phone ("open Spotify", "volume 30", "hey Veltrano, next song please")
// into an Intent.
//
// Parsing is pure and English only: a fixed cleaning pipeline, a fixed list
// of regular expressions tried in a fixed order, and the fixed table of whole
// phrases that phrases.h declares (a new phrase goes there, not here). It
// knows nothing about the configuration. All tables are built once and never
// change, so everything here is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/voice/intent.h"
#include "internal/voice/phrases.h"

namespace veltrano::voice {

// The intent of a raw sentence. Never fails: text that is not recognised
// gives kind "fallback" with the cleaned text as its query.
Intent Parse(std::string_view text);

// The cleaned form of a sentence: trimmed, lower case, outer punctuation,
// wake words ("hey veltrano"), polite words ("please", "could you") removed,
// single spaces. Always valid UTF-8 (invalid bytes become U+FFFD).
std::string clean(std::string_view text);

// The https:// address that spoken words name ("example dot com"), if they
// name one with a known top-level domain.
std::optional<std::string> webAddress(std::string_view words);

// Query-string escaping for the search addresses: space as "+", every byte
// but ASCII letters, digits and "-_.~" as %XX.
std::string queryEscape(std::string_view s);

// The messages of the patterns that failed to compile; empty when all did.
std::vector<std::string> patternErrors();

}  // namespace veltrano::voice
