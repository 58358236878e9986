// The words a command is said with: the table of whole phrases ("next song",
// "lock the pc", "touchpad"), each with the intent it gives, and the
// platform words heard after "on" ("sonic on genesis") with the library
// platform names they stand for.
//
// A new way of saying a fixed command is one entry in phrases.cpp; sentences
// that carry a number or free text ("volume 30", "type ...", "open ...") are
// the parser's patterns, in parse.cpp. The speech grammar reads these tables
// too, so a phrase added here can also be spoken to the PC. All tables are
// built once and never change, so everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veltrano::voice {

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

// The platforms accepted after "on" when no verb was said ("sonic on genesis").
std::span<const std::string_view> KnownPlatforms();
bool IsKnownPlatform(std::string_view word);

// A spoken platform word and the library platform names it also means.
struct PlatformAlias {
  std::string_view Spoken;
  std::vector<std::string_view> Means;  // lower case
};
std::span<const PlatformAlias> PlatformAliases();

}  // namespace veltrano::voice
