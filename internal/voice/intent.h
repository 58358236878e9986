// Intent: what a typed or spoken sentence asks for, before it is matched
// against the user's deck and library.
//
// Plain value type; not synchronised.
#pragma once

#include <string>
#include <string_view>

#include "internal/actions/action.h"

namespace veltrano::voice {

// The kinds of intent.
inline constexpr std::string_view kKindAction = "action";      // run Action, reply Say
inline constexpr std::string_view kKindOpen = "open";          // find Query, optionally on Platform
inline constexpr std::string_view kKindPage = "page";          // go to the page named Query
inline constexpr std::string_view kKindRandom = "random";      // start a random game
inline constexpr std::string_view kKindLast = "last";          // start the last game again
inline constexpr std::string_view kKindScreen = "screen";      // show the phone's screen named Query
inline constexpr std::string_view kKindFallback = "fallback";  // nothing recognised; try Query

struct Intent {
  std::string Kind;        // one of the kinds above
  std::string Query;       // open, page, fallback: the words to match; screen: its name
  std::string Platform;    // open (and random): a platform the user named, as spoken
  actions::Action Action;  // action: what to run
  std::string Say;         // action: the reply shown on the phone when the run succeeds

  bool operator==(const Intent&) const = default;
};

}  // namespace veltrano::voice
