// Command resolution: decides what an Intent means for this user, against
// the buttons and pages of the selected profile and the imported library.
//
// The deck is seen only through Catalog, which the server implements per
// request. Resolution never runs anything and cannot fail: every path ends in
// a Resolution, with OK false and a message for the user when nothing fits.
// Resolve keeps no state; it is as safe to call from several threads as the
// Catalog it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/actions/action.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/voice/intent.h"

namespace veltrano::voice {

// What a sentence can be matched against.
class Catalog {
 public:
  virtual ~Catalog() = default;

  // Everything that can be opened by name: the selected profile's labelled
  // buttons (ids "btn:...", kind "button", boost 0.04, the button's phrases as
  // aliases) followed by the library's items (ids "lib:...").
  virtual std::vector<fuzzy::Item> Items() const = 0;
  // The selected profile's pages (id and name of each page).
  virtual std::vector<fuzzy::Item> Pages() const = 0;
  // The action behind an item id; nullopt when there is none.
  virtual std::optional<actions::Action> ActionFor(std::string_view id) const = 0;
  // A random library game, on `platform` when it is not empty.
  virtual std::optional<fuzzy::Item> RandomGame(std::string_view platform) const = 0;
  // The library game started last.
  virtual std::optional<fuzzy::Item> LastGame() const = 0;

  // The buttons among Items(), without the library. A catalog may answer
  // this without building Items().
  virtual std::vector<fuzzy::Item> Buttons() const;

  // fuzzy::Search(query, Items(), limit, minimum); with a spoken platform,
  // over only the items on it (onPlatform) when there are any. A catalog may
  // answer this without building Items(), with the same results.
  virtual std::vector<fuzzy::Result> Find(std::string_view query, std::string_view platform,
                                          int limit, double minimum) const;
};

// Whether an item on itemPlatform counts as on the spoken platform: by score
// or by the alias table.
bool onPlatform(std::string_view spoken, std::string_view itemPlatform);

struct Resolution {
  std::optional<actions::Action> Action;  // the action to run, when there is one
  std::string ItemID;   // the chosen catalog item ("btn:..." or "lib:..."), if any
  std::string PageID;   // the page to show, when the answer is a page
  std::string Screen;   // the phone's screen to show ("touchpad"), when the answer is one
  std::string Message;  // on success the reply (and the run's label); otherwise the reason
  std::vector<fuzzy::Result> Candidates;  // open and fallback: the scored matches, best first
  bool OK = false;                        // an action or a page was found

  bool operator==(const Resolution&) const = default;
};

// The scores that decide whether a name was meant.
inline constexpr double kOpenThreshold = 0.62;     // said with a verb ("open x")
inline constexpr double kFallbackThreshold = 0.8;  // a bare name
inline constexpr double kCandidateMinimum = 0.45;  // lowest score offered as a suggestion
inline constexpr int kCandidateLimit = 5;
inline constexpr double kPageMinimum = 0.6;
inline constexpr double kPlatformMinimum = 0.6;  // spoken platform against an item's

// How well a whole sentence must name a button (before its boost) to be that
// button whatever the sentence patterns make of it: the same words give or
// take case, accents, punctuation and spacing.
inline constexpr double kButtonNameExact = 0.97;

Resolution Resolve(const Catalog& catalog, const Intent& intent);

// A typed or spoken sentence: Resolve(Parse(text)), except that a sentence
// that is a button's name (or one of its phrases), as kButtonNameExact
// measures it, runs that button. A deck button "Write marker" is run by
// "write marker" instead of typing "marker"; where the sentence and the
// button do the same thing, the sentence's own reply is kept ("Mute toggled").
Resolution ResolveSentence(const Catalog& catalog, std::string_view text);

// The Resolution for a chosen catalog item: its action with `message`, or,
// for a button that changes page, that page with the item's name.
Resolution planFor(const Catalog& catalog, std::string message, const fuzzy::Item& item);

// True when the spoken platform word (for example "pc") stands for the
// library platform itemPlatform (for example "Steam") in the alias table.
bool platformAlias(std::string_view spoken, std::string_view itemPlatform);

}  // namespace veltrano::voice
