// The command phrase parser: turns a sentence that a user typed or spoke on
// the phone ("open Spotify", "volume 30", "hey Veltrano, next song please")
// into an Intent.
//
// Parsing is pure and English only: a fixed cleaning pipeline, a fixed list
// of regular expressions tried in a fixed order, and a fixed table of whole
// phrases. It knows nothing about the configuration. All tables are built
// once and never change, so everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/voice/intent.h"

namespace veltrano::voice {

// The intent of a raw sentence. Never fails: text that is not recognised
// gives kind "fallback" with the cleaned text as its query.
Intent Parse(std::string_view text);

// The cleaned form of a sentence: trimmed, lower case, outer punctuation,
// wake words ("hey veltrano"), polite words ("please", "could you") removed,
// single spaces. Always valid UTF-8 (invalid bytes become U+FFFD).
std::string clean(std::string_view text);

// The platforms accepted after "on" when no verb was said ("sonic on genesis").
std::span<const std::string_view> KnownPlatforms();
bool IsKnownPlatform(std::string_view word);

// A spoken platform word and the library platform names it also means.
struct PlatformAlias {
  std::string_view Spoken;
  std::vector<std::string_view> Means;  // lower case
};
std::span<const PlatformAlias> PlatformAliases();

// One row of the table of whole phrases ("next song", "lock the pc").
struct Phrase {
  std::string_view Text;
  std::string_view Kind;    // "action", "random", "last" or "screen"
  std::string_view Type;    // action type, for kind action
  std::string_view Target;  // action target, for kind action; the screen, for kind screen
  std::int64_t Value = 0;   // action value (the volume row only)
  std::string_view Say;     // reply, for kind action
};
std::span<const Phrase> Phrases();

// The https:// address that spoken words name ("example dot com"), if they
// name one with a known top-level domain.
std::optional<std::string> webAddress(std::string_view words);

// Query-string escaping for the search addresses: space as "+", every byte
// but ASCII letters, digits and "-_.~" as %XX.
std::string queryEscape(std::string_view s);

// The messages of the patterns that failed to compile; empty when all did.
std::vector<std::string> patternErrors();

}  // namespace veltrano::voice
