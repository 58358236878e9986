#include "internal/voice/resolve.h"

#include <unordered_map>
#include <utility>

#include "internal/base/utf8.h"
#include "internal/voice/parse.h"

namespace veltrano::voice {
namespace {

// Typographic quotation marks and apostrophe, as the phone shows them.
constexpr std::string_view kOpenQuote = "\u201c";
constexpr std::string_view kCloseQuote = "\u201d";

Resolution failure(std::string message) {
  Resolution r;
  r.Message = std::move(message);
  return r;
}

// The items on the spoken platform; all of them when none is, so that a
// platform word that matches nothing hides nothing.
std::vector<fuzzy::Item> itemsOn(std::vector<fuzzy::Item> items, std::string_view platform) {
  // A library has thousands of items but only a handful of platform names.
  std::unordered_map<std::string_view, bool> seen;
  auto matches = [&](std::string_view itemPlatform) {
    const auto [it, fresh] = seen.try_emplace(itemPlatform, false);
    if (fresh) it->second = onPlatform(platform, itemPlatform);
    return it->second;
  };
  std::vector<fuzzy::Item> matching;
  for (const auto& item : items)
    if (matches(item.Platform)) matching.push_back(item);
  return matching.empty() ? items : matching;
}

Resolution resolveName(const Catalog& catalog, const Intent& intent) {
  const double threshold = intent.Kind == kKindFallback ? kFallbackThreshold : kOpenThreshold;
  std::vector<fuzzy::Result> results =
      catalog.Find(intent.Query, intent.Platform, kCandidateLimit, kCandidateMinimum);
  if (results.empty() || results.front().Score < threshold) {
    Resolution r = failure(intent.Query.empty() ? std::string("Say or type a command")
                                                : "Didn\u2019t catch " + std::string(kOpenQuote) +
                                                      intent.Query + std::string(kCloseQuote));
    r.Candidates = std::move(results);
    return r;
  }
  const fuzzy::Item best = results.front().Item;
  Resolution r = planFor(catalog, "Opening " + best.Name, best);
  r.Candidates = std::move(results);
  return r;
}

Resolution resolvePage(const Catalog& catalog, const Intent& intent) {
  const auto results = fuzzy::Search(intent.Query, catalog.Pages(), 1, kPageMinimum);
  if (results.empty()) {
    return failure("No page called " + std::string(kOpenQuote) + intent.Query +
                   std::string(kCloseQuote));
  }
  Resolution r;
  r.PageID = results.front().Item.ID;
  r.Message = results.front().Item.Name;
  r.OK = true;
  return r;
}

// The button that the whole sentence names, raw or cleaned (so that "hey
// Veltrano" and "please" don't hide it, nor hide a name that holds them).
std::optional<fuzzy::Result> namedButton(const Catalog& catalog, std::string_view text) {
  const std::string raw(utf8::TrimSpace(text));
  const std::string cleaned = clean(text);
  const std::vector<fuzzy::Item> buttons = catalog.Buttons();
  if (buttons.empty()) return std::nullopt;
  for (const std::string* query : {&cleaned, &raw}) {
    if (query->empty() || (query == &raw && raw == cleaned)) continue;
    for (const auto& r : fuzzy::Search(*query, buttons, kCandidateLimit, kButtonNameExact)) {
      if (r.Score - r.Item.Boost >= kButtonNameExact) return r;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<fuzzy::Item> Catalog::Buttons() const {
  std::vector<fuzzy::Item> items = Items();
  std::erase_if(items, [](const fuzzy::Item& it) { return !it.ID.starts_with("btn:"); });
  return items;
}

std::vector<fuzzy::Result> Catalog::Find(std::string_view query, std::string_view platform,
                                         int limit, double minimum) const {
  std::vector<fuzzy::Item> items = Items();
  if (!platform.empty()) items = itemsOn(std::move(items), platform);
  return fuzzy::Search(query, items, limit, minimum);
}

bool onPlatform(std::string_view spoken, std::string_view itemPlatform) {
  return (!itemPlatform.empty() && fuzzy::Score(spoken, itemPlatform) >= kPlatformMinimum) ||
         platformAlias(spoken, itemPlatform);
}

bool platformAlias(std::string_view spoken, std::string_view itemPlatform) {
  const std::string_view word = utf8::TrimSpace(spoken);
  // Only the library's name is lower-cased here. The spoken word is just trimmed, so it must
  // already be lower case, as the parser leaves it.
  const std::string platform = fuzzy::Lower(itemPlatform);
  for (const auto& alias : PlatformAliases()) {
    if (alias.Spoken != word) continue;
    for (std::string_view means : alias.Means)
      if (means == platform) return true;
    // The first row for the spoken word decides; a later row with the same word would not be read.
    return false;
  }
  return false;
}

Resolution planFor(const Catalog& catalog, std::string message, const fuzzy::Item& item) {
  std::optional<actions::Action> action = catalog.ActionFor(item.ID);
  if (!action) return failure("Can\u2019t run " + item.Name);
  Resolution r;
  r.ItemID = item.ID;
  r.OK = true;
  // A page button yields no Action: its target becomes PageID, and the item's name replaces the
  // given message.
  if (action->Type == "page") {
    r.PageID = action->Target;
    r.Message = item.Name;
    return r;
  }
  r.Action = std::move(*action);
  r.Message = std::move(message);
  return r;
}

Resolution Resolve(const Catalog& catalog, const Intent& intent) {
  if (intent.Kind == kKindAction) {
    Resolution r;
    r.Action = intent.Action;
    r.Message = intent.Say;
    r.OK = true;
    return r;
  }
  if (intent.Kind == kKindOpen || intent.Kind == kKindFallback) return resolveName(catalog, intent);
  if (intent.Kind == kKindPage) return resolvePage(catalog, intent);
  if (intent.Kind == kKindScreen) {
    Resolution r;
    r.Screen = intent.Query;
    r.OK = true;
    return r;
  }
  if (intent.Kind == kKindRandom) {
    const auto game = catalog.RandomGame(intent.Platform);
    if (!game) return failure("No games imported yet");
    return planFor(catalog, "Surprise! " + game->Name, *game);
  }
  if (intent.Kind == kKindLast) {
    const auto game = catalog.LastGame();
    if (!game) return failure("Nothing played yet");
    return planFor(catalog, "Resuming " + game->Name, *game);
  }
  return failure("Didn\u2019t understand");
}

Resolution ResolveSentence(const Catalog& catalog, std::string_view text) {
  Resolution parsed = Resolve(catalog, Parse(text));
  std::optional<fuzzy::Result> button = namedButton(catalog, text);
  if (!button) return parsed;
  Resolution named = planFor(catalog, "Opening " + button->Item.Name, button->Item);
  if (!named.OK) return parsed;
  if (parsed.OK && parsed.Action == named.Action && parsed.PageID == named.PageID) return parsed;
  named.Candidates = {std::move(*button)};
  return named;
}

}  // namespace veltrano::voice
