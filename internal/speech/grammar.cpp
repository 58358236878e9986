#include "internal/speech/grammar.h"

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <string>

#include "internal/fuzzy/fuzzy.h"
#include "internal/speech/words.h"
#include "internal/voice/parse.h"
#include "internal/voice/resolve.h"

namespace veltrano::speech {

namespace {

// The parser's sentence patterns that name no free text, as alternatives.
// Typing text, searching the web and YouTube take any words at all, which
// a grammar cannot hold; those stay with the keyboard.
// Few optional words: every one of them is one more way to mishear.
constexpr std::string_view kVolume =
    "<volume> = [set] [the] volume [to] <number> [percent]"
    " | (turn it up | turn it down | volume up | volume down | louder | quieter)"
    " [by <number> [percent]];\n";
// The library's names are most of the grammar, and the decoder copies a
// rule at every use: they are referred to once, after a verb. Only the
// deck's names may also be said bare ("mute", "netflix"): they are few and
// on the screen, while a bare library name has nothing to anchor it, so
// that any short sentence would fit one of thousands.
// The deck's names are referred to once too, with the verb optional: a
// second reference would copy a deck of thousands of labels again.
std::string OpenRule(bool deck, bool library, bool words, bool platforms, bool sounds) {
  constexpr std::string_view verb =
      "(open | launch | start | run | play | show | show me | bring up) [the]";
  std::vector<std::string> alts;
  if (library) alts.emplace_back("<libname>");
  if (words) alts.emplace_back("<libwords>");
  if (sounds) alts.emplace_back("<sounds>");
  std::string r = "<open> = ";
  if (deck) r += "[" + std::string(verb) + "] <deckname>";
  if (!alts.empty()) {
    std::string named = alts[0];
    if (alts.size() > 1) {
      named = "(" + alts[0];
      for (std::size_t i = 1; i < alts.size(); ++i) named += " | " + alts[i];
      named += ")";
    }
    if (deck) r += " | ";
    r += std::string(verb) + " " + named;
    if (platforms) r += " [on [the] <platform>]";
  }
  return r + ";\n";
}
constexpr std::string_view kPage =
    "<page> = [go to | switch to | open | show] [the] (page | tab) <pagename>"
    " | (go to | switch to | open | show) [the] <pagename> (page | tab);\n";
constexpr std::string_view kPress =
    "<press> = (press | hit | push | tap) [the] (enter | escape | space | tab | backspace | delete"
    " | up | down | left | right | home | end | page up | page down) [key];\n";
constexpr std::string_view kNumber =
    "<number> = <digit> | ten | eleven | twelve | thirteen | fourteen | fifteen | sixteen"
    " | seventeen | eighteen | nineteen | (twenty | thirty | forty | fifty | sixty | seventy"
    " | eighty | ninety) [<digit>] | one hundred | zero;\n"
    "<digit> = one | two | three | four | five | six | seven | eight | nine;\n";

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

std::string Alternatives(const std::set<std::string>& spoken) {
  std::string s;
  for (const auto& alt : spoken) {
    if (!s.empty()) s += " | ";
    s += alt;
  }
  return s;
}

}  // namespace

void AddLibrary(Vocabulary& v, const std::vector<LibraryName>& names, const Budget& budget) {
  std::vector<const LibraryName*> order;
  order.reserve(names.size());
  for (const auto& n : names)
    if (n.Recent) order.push_back(&n);
  for (const auto& n : names)
    if (n.Favorite && !n.Recent) order.push_back(&n);
  for (const auto& n : names)
    if (!n.Favorite && !n.Recent) order.push_back(&n);

  std::set<std::string> seen;
  std::size_t whole = 0;
  std::map<std::string, std::size_t> rest;  // spoken word -> names left out that use it
  for (const LibraryName* n : order) {
    const auto words = SpokenWords(n->Name);
    if (words.empty() || !seen.insert(n->Name).second) continue;
    if (whole < budget.Names) {
      ++whole;
      v.Library.push_back(n->Name);
      continue;
    }
    // Counting the words of every name left out is most of the work at
    // 100,000 items: only for a grammar that takes loose words.
    if (budget.Words == 0) break;
    for (const auto& w : std::set<std::string>(words.begin(), words.end())) ++rest[w];
  }
  std::vector<std::pair<std::size_t, std::string>> common;
  for (auto& [w, count] : rest) common.emplace_back(count, w);
  const std::size_t keep = std::min(budget.Words, common.size());
  std::partial_sort(common.begin(), common.begin() + static_cast<long>(keep), common.end(),
                    [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
  for (std::size_t i = 0; i < keep; ++i) v.LibraryWords.push_back(common[i].second);
}

Grammar BuildGrammar(const Vocabulary& v) { return Grammar::build(v, false); }

Grammar Grammar::build(const Vocabulary& v, bool namedOnly) {
  Grammar g;
  std::set<std::string> deck;
  std::set<std::string> library;
  std::set<std::string> pages;
  std::set<std::string> libWords;
  std::set<std::string> platforms;
  std::set<std::string> seenWritten;
  auto add = [&](std::set<std::string>& rule, std::string_view written) {
    const auto words = SpokenWords(written);
    if (words.empty()) return;
    const std::string spoken = Join(words);
    rule.insert(spoken);
    // Only where the parser and the fuzzy matcher would not see the same
    // name in the spoken words ("vol plus" for "Vol +", "h d" for "HD").
    if (fuzzy::Normalize(spoken) != fuzzy::Normalize(written) && seenWritten.insert(spoken).second)
      g.written_.emplace_back(words, std::string(written));
  };
  // With an index, a library name is heard by its sounds alone; the
  // narrow grammar names the few that fit them.
  const bool sounds = v.Index != nullptr;
  for (const auto& n : v.Names) add(deck, n);
  for (const auto& p : v.Pages) add(pages, p);
  if (!sounds) {
    for (const auto& n : v.Library) add(library, n);
    for (const auto& w : v.LibraryWords)
      for (auto& spoken : SpokenWords(w)) libWords.insert(std::move(spoken));
  }
  // Only the platform words that stand for a platform of the library: a
  // word that names nothing there would hide nothing, and each one more is
  // one more way to mishear the end of a name.
  for (std::string_view p : voice::KnownPlatforms()) {
    if (std::any_of(v.Platforms.begin(), v.Platforms.end(),
                    [&](const std::string& lib) { return voice::onPlatform(p, lib); }))
      add(platforms, p);
  }

  std::set<std::string> phrases;
  for (const auto& ph : voice::Phrases()) phrases.insert(std::string(ph.Text));

  std::string& j = g.jsgf_;
  j = "#JSGF V1.0;\ngrammar veltrano;\n";
  // A rule without alternatives (no names, no pages) is left out with the
  // sentences that use it: pocketsphinx's <VOID> spoils the whole grammar.
  const bool named = !deck.empty() || !library.empty() || !libWords.empty() || sounds;
  if (namedOnly && named) {
    j += "public <command> = <open>";
    if (!pages.empty()) j += " | <page>";
    j += ";\n";
  } else {
    j += "public <command> = <phrase> | <volume> | <press>";
    if (named) j += " | <open>";
    if (!pages.empty()) j += " | <page>";
    j += ";\n";
    j += "<phrase> = " + Alternatives(phrases) + ";\n";
    j += kVolume;
    j += kPress;
    j += kNumber;
  }
  if (named) {
    j += OpenRule(!deck.empty(), !library.empty(), !libWords.empty(), !platforms.empty(), sounds);
    if (!deck.empty()) j += "<deckname> = " + Alternatives(deck) + ";\n";
    if (!library.empty()) j += "<libname> = " + Alternatives(library) + ";\n";
    if (!libWords.empty()) {
      // As long as most names are: a longer run only adds ways to mishear.
      j += "<libwords> = <libword> [<libword>] [<libword>] [<libword>];\n";
      j += "<libword> = " + Alternatives(libWords) + ";\n";
    }
    if (!platforms.empty()) j += "<platform> = " + Alternatives(platforms) + ";\n";
    if (sounds) {
      // Any run of the model's phones, each a word of its own.
      std::set<std::string> phones;
      for (std::size_t i = 0; i < Phones().size(); ++i) {
        phones.insert(PhoneWord(static_cast<int>(i)));
        g.prons_[PhoneWord(static_cast<int>(i))] = {std::string(Phones()[i])};
      }
      j += "<sounds> = <phone>+;\n";
      j += "<phone> = " + Alternatives(phones) + ";\n";
    }
  }
  if (!pages.empty()) {
    j += kPage;
    j += "<pagename> = " + Alternatives(pages) + ";\n";
  }

  // Every word of the text that is not a rule name, a bracket or a bar.
  std::set<std::string> words;
  std::string cur;
  bool inRule = false;
  auto flush = [&] {
    if (!cur.empty() && !inRule) words.insert(cur);
    cur.clear();
  };
  const std::string_view body = std::string_view(j).substr(j.find('\n', j.find("grammar")) + 1);
  for (char c : body) {
    if (c == '<') {
      flush();
      inRule = true;
    } else if (c == '>') {
      cur.clear();
      inRule = false;
    } else if ((c >= 'a' && c <= 'z') || c == '\'') {
      cur += c;
    } else {
      flush();
    }
  }
  flush();
  words.erase("public");
  g.words_.assign(words.begin(), words.end());
  if (sounds) {
    g.vocabulary_ = v;
    g.vocabulary_.Library.clear();
    g.vocabulary_.LibraryWords.clear();
  }
  return g;
}

Grammar Grammar::Narrowed(const std::vector<std::string>& names, bool namedOnly) const {
  Vocabulary v = vocabulary_;
  v.Index = nullptr;
  v.Library = names;
  Grammar g = build(v, namedOnly);
  if (const NameIndex* index = Index())
    for (const auto& n : names) index->PronunciationsOf(n, g.prons_);
  return g;
}

std::string Grammar::Written(std::string_view heard) const {
  const auto words = SplitWords(heard);
  std::string out;
  std::string plain;  // words not yet written out, for DigitsForNumbers
  auto flushPlain = [&] {
    if (plain.empty()) return;
    if (!out.empty()) out += ' ';
    out += DigitsForNumbers(plain);
    plain.clear();
  };
  std::list<std::string> respelled;  // names found in the index, kept while `best` points at one
  std::size_t i = 0;
  while (i < words.size()) {
    // The longest name that starts here.
    const std::string* best = nullptr;
    std::size_t bestLen = 0;
    for (const auto& [spoken, written] : written_) {
      if (spoken.size() <= bestLen || i + spoken.size() > words.size()) continue;
      if (std::equal(spoken.begin(), spoken.end(), words.begin() + static_cast<long>(i))) {
        best = &written;
        bestLen = spoken.size();
      }
    }
    // A library name heard through the index, written as the library has it.
    if (const NameIndex* index = Index()) {
      std::string span;
      for (std::size_t len = 1; i + len <= words.size() && len <= 12; ++len) {
        if (!span.empty()) span += ' ';
        span += words[i + len - 1];
        if (len <= bestLen) continue;
        if (auto name = index->Respelled(span); !name.empty()) {
          best = &respelled.emplace_back(name);
          bestLen = len;
        }
      }
    }
    if (best != nullptr) {
      flushPlain();
      if (!out.empty()) out += ' ';
      out += *best;
      i += bestLen;
    } else {
      if (!plain.empty()) plain += ' ';
      plain += words[i++];
    }
  }
  flushPlain();
  return out;
}

}  // namespace veltrano::speech
