// What the speech bench's user has and says: the default deck, a generated
// library of games on six platforms, and the commands drawn from them.
// Header-only, for bench/speech_bench and its development set.
//
// Commands are split in two halves by what they name (a button, a game, a
// phrase, a volume level), so that thresholds chosen on one half are
// reported on sentences they were not chosen on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/game_names.h"
#include "internal/config/config.h"
#include "internal/speech/grammar.h"
#include "internal/speech/words.h"
#include "internal/voice/parse.h"
#include "internal/voice/resolve.h"

namespace speechbench {

using veltrano::actions::Action;
using veltrano::fuzzy::Item;
namespace speech = veltrano::speech;
namespace voice = veltrano::voice;

// A library's platforms as importers name them, with the words a user says
// for each (the parser's platform words).
struct platformNames {
  const char* name;
  std::vector<const char*> said;
  int share;  // in tenths of the library
};
inline const std::vector<platformNames>& Platforms() {
  static const std::vector<platformNames> p = {
      {"Steam", {"steam", "pc"}, 4}, {"Epic", {"epic"}, 1},
      {"Nintendo 64", {"n64"}, 2},   {"Sega Genesis", {"genesis", "sega"}, 1},
      {"Arcade", {"arcade"}, 1},     {"Sony Playstation 2", {"ps2"}, 1},
  };
  return p;
}

class benchCatalog : public voice::Catalog {
 public:
  explicit benchCatalog(int libraryNames) {
    const auto cfg = veltrano::config::Default();
    for (const auto& page : cfg.Profiles[0].Pages) {
      pages_.push_back({.ID = page.ID, .Name = page.Name});
      for (const auto& b : page.Buttons) {
        items_.push_back({.ID = "btn:" + b.ID,
                          .Name = b.Label,
                          .Aliases = b.Phrases,
                          .Kind = "button",
                          .Boost = 0.04});
        actions_[items_.back().ID] = b.Action;
      }
    }
    std::mt19937 rng(2026);
    std::vector<const char*> platformOf;
    for (const auto& p : Platforms())
      for (int k = 0; k < p.share; ++k) platformOf.push_back(p.name);
    int i = 0;
    for (std::string& name : bench::GameTitles(libraryNames, rng)) {
      // Every 97th a favorite, as people mark a few.
      if (i % 97 == 41) favorites_.insert("lib:" + std::to_string(i));
      Item it{.ID = "lib:" + std::to_string(i),
              .Name = std::move(name),
              .Kind = "game",
              .Platform = platformOf[static_cast<std::size_t>(i) % platformOf.size()]};
      Action a;
      a.Type = "url";
      a.Target = "steam://rungameid/" + std::to_string(i++);
      actions_[it.ID] = a;
      veltrano::fuzzy::PrepareItem(it);
      items_.push_back(std::move(it));
    }
  }
  std::vector<Item> Items() const override { return items_; }
  std::vector<Item> Pages() const override { return pages_; }
  std::optional<Action> ActionFor(std::string_view id) const override {
    auto it = actions_.find(std::string(id));
    if (it == actions_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Item> RandomGame(std::string_view) const override { return items_.back(); }
  std::optional<Item> LastGame() const override { return items_.back(); }

  std::vector<Item> items_;
  std::vector<Item> pages_;
  std::map<std::string, Action> actions_;
  std::set<std::string> favorites_;
};

// What the program listens for, as the voice endpoint gathers it: the
// deck whole, the library within the grammar's budget, the game launched
// last and the favorites first.
inline speech::Vocabulary VocabularyOf(const benchCatalog& cat, const speech::Budget& budget) {
  speech::Vocabulary v;
  std::set<std::string> platforms;
  std::vector<speech::LibraryName> library;
  const auto last = cat.LastGame();
  for (const auto& it : cat.Items()) {
    if (it.Kind == "button") {
      v.Names.push_back(it.Name);
      v.Names.insert(v.Names.end(), it.Aliases.begin(), it.Aliases.end());
    } else {
      library.push_back({.Name = it.Name,
                         .Favorite = cat.favorites_.contains(it.ID),
                         .Recent = last && last->ID == it.ID});
    }
    if (!it.Platform.empty()) platforms.insert(it.Platform);
  }
  speech::AddLibrary(v, library, budget);
  for (const auto& p : cat.Pages()) v.Pages.push_back(p.Name);
  v.Platforms.assign(platforms.begin(), platforms.end());
  return v;
}

struct command {
  std::string kind;  // deck, page, phrase, volume, library, libwords
  std::string said;  // what the voice says
  Action want;       // what must run
  std::string page;  // or the page that must show
};

inline std::string Join(const std::vector<std::string>& w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

inline std::string Say(std::string_view written) { return Join(speech::SpokenWords(written)); }

inline bool Same(const Action& a, const Action& b) {
  return a.Type == b.Type && a.Target == b.Target && a.Value == b.Value;
}

// Which half a sentence's subject belongs to: 0 the tuning half, 1 the half
// held apart. FNV-1a, so that every build and machine splits alike.
inline int HalfOf(std::string_view key) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return static_cast<int>((h >> 7) & 1u);
}

// `count` commands of one half (0, 1; -1 for both), drawn with `seed`.
inline std::vector<command> Commands(const benchCatalog& cat, int count, unsigned seed,
                                     const std::set<std::string>& whole, int half = -1) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  auto in = [&](std::string_view key) { return half < 0 || HalfOf(key) == half; };
  std::vector<command> out;
  // Names that sound like no other: two library entries both called
  // "Doom" cannot be told apart by any recognizer, typed or spoken.
  std::map<std::string, int> sounds;
  for (const auto& it : cat.items_) sounds[Say(it.Name)]++;
  std::vector<const Item*> buttons, games, wholeGames, otherGames;
  // "Vol +" and "Vol −" read alike to the name matcher, typed or spoken;
  // people say "volume up" and "volume down" for them, which the volume
  // sentences below cover.
  for (const auto& it : cat.items_) {
    if (it.Name.starts_with("Vol ") || sounds[Say(it.Name)] > 1 || !in(it.Name)) continue;
    (it.Kind == "button" ? buttons : games).push_back(&it);
  }
  for (const Item* g : games) (whole.contains(g->Name) ? wholeGames : otherGames).push_back(g);
  const int deck = count / 5, pages = count / 20, phrases = count / 5, volume = count * 3 / 20;

  for (int i = 0; i < deck && !buttons.empty(); ++i) {
    const Item& b = *buttons[static_cast<std::size_t>(i) % buttons.size()];
    out.push_back({"deck", (i % 2 ? "open " : "") + Say(b.Name), *cat.ActionFor(b.ID), ""});
  }

  std::vector<std::string> pageSentences;
  for (const char* s : {"go to the {} page", "show the {} tab", "switch to page {}",
                        "open the {} page", "go to page {}", "switch to the {} tab"})
    if (in(s)) pageSentences.emplace_back(s);
  for (int i = 0; i < pages && !pageSentences.empty(); ++i) {
    const Item& p = cat.pages_[pick(cat.pages_.size())];
    std::string s = pageSentences[static_cast<std::size_t>(i) % pageSentences.size()];
    s.replace(s.find("{}"), 2, Say(p.Name));
    out.push_back({"page", s, {}, p.ID});
  }

  std::vector<voice::Phrase> acts;
  for (const auto& p : voice::Phrases())
    if (p.Kind == "action" && in(p.Text)) acts.push_back(p);
  for (int i = 0; i < phrases; ++i) {
    const auto& p = acts[pick(acts.size())];
    out.push_back({"phrase", std::string(p.Text), voice::Parse(p.Text).Action, ""});
  }

  // Levels as people set them, and steps up and down.
  const std::vector<std::string> levels = {"volume {}", "set the volume to {}",
                                           "volume {} percent"};
  const std::vector<std::string> steps = {"turn it up by {}", "turn it down by {}"};
  std::uniform_int_distribution<int> level(0, 100), step(1, 30);
  for (int i = 0; i < volume;) {
    const bool isStep = i % 3 == 2;
    const int n = isStep ? step(rng) : level(rng);
    if (!in(std::to_string(n))) continue;
    ++i;
    const auto& forms = isStep ? steps : levels;
    std::string s = forms[pick(forms.size())];
    const std::string typed = std::string(s).replace(s.find("{}"), 2, std::to_string(n));
    s.replace(s.find("{}"), 2, Join(speech::NumberWords(n)));
    out.push_back({"volume", s, voice::Parse(typed).Action, ""});
  }

  const std::vector<std::string> verbs = {"open ", "play ", "launch ", "start "};
  // Half of them name a game held whole, half one that only the words of
  // the other names reach, when the library is bigger than the budget.
  bool other = false;
  while (static_cast<int>(out.size()) < count) {
    other = !other && !otherGames.empty();
    const auto& from = other ? otherGames : wholeGames.empty() ? games : wholeGames;
    const Item& g = *from[pick(from.size())];
    std::string s = verbs[out.size() % verbs.size()] + Say(g.Name);
    // Every fourth one names its platform, as "play sonic on genesis".
    if (out.size() % 4 == 0) {
      for (const auto& p : Platforms())
        if (g.Platform == p.name) s += " on " + Say(p.said[pick(p.said.size())]);
    }
    out.push_back({other ? "libwords" : "library", s, *cat.ActionFor(g.ID), ""});
  }
  return out;
}

}  // namespace speechbench
