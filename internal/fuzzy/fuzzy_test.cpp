/*
 * Pins the matcher's behaviour in two ways: tables of inputs with their expected values, and
 * comparisons of the fast paths with slower, direct calculations. The direct side scores items one
 * by one and stable-sorts them, runs a backtracking recursion, or uses the two-row distance, and
 * the fast side must agree with it exactly. Random inputs come from generators with fixed seeds,
 * so a failure repeats. The Search comparisons test scores as plain doubles, so a different order
 * of floating-point operations on one path alone can break them.
 */
#include "internal/fuzzy/fuzzy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "internal/fuzzy/prepared.h"

namespace veltrano::fuzzy {
namespace {

using ::testing::ElementsAre;

TEST(Tokens, Normalisation) {
  struct Case {
    std::string text;
    std::string want;  // Normalize(text)
  };
  // Number words are converted one at a time and never added up, hence "20 1" rather than 21. The
  // invalid-byte literal is split in two because a hex escape swallows every hex digit that
  // follows it, and the b of "byte" is one.
  const std::vector<Case> cases = {
      {"The Sims 4", "sims 4"},
      {"the", "the"},                                          // a lone stop word stays
      {"Return of the Obra Dinn", "return of the obra dinn"},  // only a leading one goes
      {"A", "a"},
      {"sims four", "sims 4"},
      {"Twenty One Pilots", "20 1 pilots"},
      {"Final Fantasy X", "final fantasy 10"},
      {"FINAL FANTASY VII", "final fantasy 7"},
      {"x", "x"},                              // a lone one-letter numeral stays
      {"ii", "2"},                             // a lone longer one is read
      {"V for Vendetta", "v for vendetta"},    // a leading numeral of a longer name stays
      {"Rocket League I", "rocket league i"},  // i is never a numeral
      {"Pokémon Shield", "pokemon shield"},
      {"ÉCOLE Ñandú Façade", "ecole nandu facade"},
      {"Straße", "strasse"},
      {"Microsoft® Word™ ©2024", "microsoft word 2024"},
      {"Tom&Jerry", "tom and jerry"},
      {"Assassin’s Creed", "assassins creed"},
      {"Don't Starve", "dont starve"},
      {"Half-Life 2: Episode_One", "half life 2 episode 1"},
      {"  \t\n ", ""},
      {"!!!", ""},
      {"Ωμέγα ΚΌΣΜΟΣ", "ωμέγα κόσμοσ"},  // Unicode letters kept, lower-cased
      {"٣ مرحبا", "٣ مرحبا"},            // other decimal digits are digits
      {"bad\xff\xfe"
       "byte",
       "bad byte"},  // an invalid byte separates
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.text), c.want) << c.text;
  EXPECT_THAT(Tokens("The Witcher 3: Wild Hunt"), ElementsAre("witcher", "3", "wild", "hunt"));
}

TEST(Score, ExactValues) {
  struct Case {
    std::string query;
    std::string candidate;
    double want;
  };
  // Fractions are matched length over candidate length after normalisation: "witcher 3" has 9
  // characters and "witcher 3 wild hunt" has 19, giving 0.86 + 0.1 * 9 / 19, about 0.907. The
  // swapped letters in "discrod" cost two substitutions out of 7. A lone "x" scores 0 against
  // "Final Fantasy X" because the candidate's last token has become "10".
  const std::vector<Case> cases = {
      {"spotify", "Spotify", 1},
      {"final fantasy 7", "FINAL FANTASY VII", 1},
      {"sims four", "The Sims 4", 1},
      {"rl", "Rocket League", 0.88},
      {"cod", "Call of Duty", 0.88},
      {"ff7", "Final Fantasy VII", 0.88},
      {"witcher 3", "The Witcher 3: Wild Hunt", 0.86 + 0.1 * 9 / 19},
      {"pokemon", "Pokémon Shield", 0.91},
      {"gta 5", "Grand Theft Auto V", 0.85},
      {"chrome", "Google Chrome", 0.79},
      {"discrod", "Discord", 0.9 * (1 - 2.0 / 7)},
      {"x", "Final Fantasy X", 0},
      {"the", "The Sims 4", 0},
      // Further rules, each deciding alone.
      {"rocketleague", "Rocket League", 0.97},            // squashed forms equal
      {"rock", "Rocket League", 0.86 + 0.1 * 4 / 13},     // prefix of the spaced form
      {"rocketl", "Rocket League", 0.84 + 0.1 * 7 / 12},  // squashed prefix
      {"cal", "Call of Duty Modern Warfare", 0.86 + 0.1 * 3 / 27},
      {"codm", "Call of Duty Modern Warfare", 0.8},  // initials begin with the query
      {"league", "Rocket League", (0.62 + 0.13 + 0.04)},
      {"lea", "Rocket League", (0.62 + 0.13 + 0.04) * 0.9},  // token prefix similarity
      {"ketlea", "Rocket League", 0.7 + 0.15 * 6 / 12},      // containment
      {"", "Spotify", 0},
      {"?!", "Spotify", 0},
      {"spotify", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(Score(c.query, c.candidate), c.want, 1e-4) << c.query << " / " << c.candidate;
}

TEST(Score, StaysWithinRange) {
  // Every rule at once must not push the score past 1.
  EXPECT_EQ(Score("ff", "ff"), 1);
  EXPECT_LE(Score("final fantasy", "Final Fantasy Final Fantasy"), 1.0);
  EXPECT_GT(Score("gta 5", "Grand Theft Auto V"), 0.84);
  // Repetitive names cannot make the acronym search take long.
  std::string q, c;
  // Each "aa" can equal one candidate token or stand for the initials of two, and 60 of them need
  // at most 120 of the 200 tokens. The closing "zz" matches nothing, so a search that remembered
  // no dead ends could walk about 2^60 paths before giving up.
  for (int i = 0; i < 60; ++i) q += "aa ";
  for (int i = 0; i < 200; ++i) c += "aa ";
  q += "zz";
  const double s = Score(q, c);
  // Only the range is checked; finishing at all is the real test here.
  EXPECT_GE(s, 0);
  EXPECT_LE(s, 1);
}

TEST(ScoreItem, BoostAndAliases) {
  struct Case {
    std::string query;
    Item item;
    double want;
  };
  // The second case shows the cap: 1 + 0.1 is cut to 1.05. The third shows that a boost of 0.5
  // cannot lift an item whose text scored 0.
  const std::vector<Case> cases = {
      {"netflix", {.Name = "Netflix", .Boost = 0.04}, 1.04},
      {"netflix", {.Name = "Netflix", .Boost = 0.1}, 1.05},
      {"zzz", {.Name = "Netflix", .Boost = 0.5}, 0},
      {"movie time", {.Name = "Lights", .Aliases = {"movie time"}, .Boost = 0.04}, 1.04},
      {"lights", {.Name = "Lights", .Aliases = {"movie time"}}, 1},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(ScoreItem(c.query, c.item), c.want, 1e-9) << c.query << " / " << c.item.Name;
}

std::vector<std::string> IDs(const std::vector<Result>& rs) {
  std::vector<std::string> ids;
  for (const auto& r : rs) ids.push_back(r.Item.ID);
  return ids;
}

TEST(Search, OrderLimitAndMinimum) {
  // With the prefix formula, "Doomsday" gets 0.86 + 0.1 * 4 / 8 = 0.91 and its boost makes that
  // 0.95, which puts it ahead of "Doom 2" at about 0.927. Without the boost the two would change
  // places. "Doom Eternal Deluxe" follows at about 0.881.
  const std::vector<Item> items = {
      {.ID = "long", .Name = "Doom Eternal Deluxe"},  // prefix, longer
      {.ID = "a", .Name = "DOOM"},                    // 1, four bytes
      {.ID = "b", .Name = "doom"},                    // 1, four bytes, later in input
      {.ID = "btn", .Name = "Doomsday", .Kind = "button", .Boost = 0.04},
      {.ID = "none", .Name = "Spotify"},
      {.ID = "short", .Name = "Doom 2"},
  };
  const auto all = Search("doom", items, 0, 0.5);
  EXPECT_THAT(IDs(all), ElementsAre("a", "b", "btn", "short", "long"));
  EXPECT_EQ(all[0].Score, 1);
  EXPECT_EQ(all[0].Item, items[1]);  // carried through unchanged

  EXPECT_THAT(IDs(Search("doom", items, 2, 0.5)), ElementsAre("a", "b"));
  EXPECT_THAT(IDs(Search("doom", items, -1, 0.99)), ElementsAre("a", "b"));
  // A minimum of 0 lets even non-matching items through, so only the rule for blank queries can
  // make these results empty.
  EXPECT_TRUE(Search("  \t ", items, 5, 0).empty());
  EXPECT_TRUE(Search("", items, 5, 0).empty());
  // The minimum is inclusive.
  const double s = Score("doom", "Doom 2");
  // The minimum is the very double that Score returned, so a shortcut that drops items on
  // equality, or whose upper bound is rounded down, would lose this one.
  EXPECT_THAT(IDs(Search("doom", {items[5]}, 0, s)), ElementsAre("short"));
}

TEST(Lower, UnicodeSimpleMapping) {
  EXPECT_EQ(Lower("Hello WORLD"), "hello world");
  EXPECT_EQ(Lower("ÀÉÎÕÜ ΣΑΣ ЖУК İ"), "àéîõü σασ жук i");
  EXPECT_EQ(Lower("a\xffz"), "a\uFFFDz");
}

// Search skips work that cannot change its answer (items that cannot reach
// the minimum, tokens worked out ahead). Its results must equal scoring every
// item in full.
TEST(Search, ShortcutsNeverChangeResults) {
  std::vector<Item> items;
  const std::vector<std::string> names = {"The Witcher 3: Wild Hunt",
                                          "Rocket League",
                                          "Grand Theft Auto V",
                                          "Final Fantasy VII",
                                          "Pokémon Shield",
                                          "Google Chrome",
                                          "Discord",
                                          "Call of Duty: Modern Warfare II",
                                          "Doom",
                                          "DOOM Eternal",
                                          "Half-Life 2",
                                          "Stardew Valley",
                                          "Sid Meier’s Civilization VI",
                                          "Ωμέγα",
                                          "Spotify",
                                          "Microsoft Word",
                                          "Need for Speed: Most Wanted",
                                          "x",
                                          "The",
                                          "League of Legends",
                                          "Rayman Legends",
                                          "Legend of Zelda",
                                          "Zelda II",
                                          "Age of Empires IV"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    Item it{.ID = std::to_string(i), .Name = names[i]};
    // The boost matters to the skipping of items: a text score of 0.82 reaches a minimum of 0.85
    // once 0.04 is added, so a bound that left the boost out would drop a valid result. Indexes 0
    // and 15 get both a boost and aliases.
    if (i % 3 == 0) it.Boost = 0.04;
    if (i % 5 == 0) it.Aliases = {"movie time", "lights"};
    items.push_back(it);
  }
  std::vector<Item> prepared = items;
  // This has to come after the names and aliases are final, because the tokens are tied to the
  // texts they were made from.
  for (auto& it : prepared) PrepareItem(it);

  const std::vector<std::string> queries = {"witcher 3",
                                            "rl",
                                            "gta 5",
                                            "ff7",
                                            "pokemon",
                                            "chrome",
                                            "discrod",
                                            "cod",
                                            "doom",
                                            "legends",
                                            "zelda 2",
                                            "movie time",
                                            "civ 6",
                                            "ωμεγα",
                                            "the",
                                            "x",
                                            "need for spead most wanted",
                                            "age of empire 4",
                                            "stardew vally"};
  for (const auto& q : queries) {
    for (double minimum : {0.0, 0.3, 0.45, 0.5, 0.6, 0.85, 1.0}) {
      std::vector<Result> want;
      for (const auto& it : items) {
        const double s = ScoreItem(q, it);
        // At minimum 0 this holds for items that score 0 as well, so Search is expected to return
        // the whole list there, with the non-matching items last.
        if (s >= minimum) want.push_back({it, s});
      }
      // Name length is counted in bytes, so an accented letter weighs more than a plain one. The
      // stable sort supplies the last tie-break, input order, which Search has to reproduce.
      std::stable_sort(want.begin(), want.end(), [](const Result& a, const Result& b) {
        return a.Score != b.Score ? a.Score > b.Score : a.Item.Name.size() < b.Item.Name.size();
      });
      EXPECT_EQ(Search(q, items, 0, minimum), want) << q << " min " << minimum;
      // The expected results hold items without prepared tokens. They can still be equal because
      // Item's comparison leaves Prepared out.
      EXPECT_EQ(Search(q, prepared, 0, minimum), want) << q << " min " << minimum;
    }
  }

  // Tokens worked out for an older name are not used for the new one.
  Item renamed = prepared[0];
  // The copy shares the prepared tokens of "The Witcher 3: Wild Hunt" through its shared_ptr, and
  // changing the name does not touch them. Had Search used them, the query below would not score a
  // full match.
  renamed.Name = "Rocket League";
  // Item 0 carries the 0.04 boost, so a full match gives 1.04. The minimum of 0 makes sure there
  // is a first result to read.
  EXPECT_DOUBLE_EQ(Search("rocket league", {renamed}, 0, 0)[0].Score, 1 + renamed.Boost);
}

// The rule as a plain backtracking search, for comparison.
// A catalog with thousands of distinct words, so that the search's table of
// token similarities has to grow several times over, still ranks exactly as
// scoring each item on its own does.
TEST(Search, ManyDistinctWordsRankAsScoredAlone) {
  // The engine's sequence is fixed by the standard, but that of the distributions is not, so
  // another standard library may build another catalog. The checks therefore rely on no particular
  // name.
  std::mt19937 rng(7);
  const std::string letters = "abcdeilmnorstuvxz";
  std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1), len(1, 9), words(1, 4);
  std::vector<Item> items;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    for (std::size_t w = words(rng); w > 0; --w) {
      if (!name.empty()) name += ' ';
      for (std::size_t n = len(rng); n > 0; --n) name += letters[letter(rng)];
    }
    items.push_back({.ID = std::to_string(i), .Name = name});
    // Only every second item is prepared, so a single search has to mix stored tokens with ones it
    // works out itself.
    if (i % 2 == 0) PrepareItem(items.back());
  }
  // Queries near names in the catalog, a letter changed or a word dropped.
  std::vector<std::string> queries = {items[5].Name, items[17].Name + " x", items[400].Name};
  // Picking "b" when the name already starts with "a" guarantees that the query really differs
  // from the name.
  queries[0][0] = queries[0][0] == 'a' ? 'b' : 'a';
  // If the name is a single word, rfind returns npos and substr keeps all of it, so the query
  // never becomes empty.
  queries[2] = queries[2].substr(0, queries[2].rfind(' '));
  for (const std::string& q : queries) {
    std::vector<Result> want;
    for (const auto& it : items)
      if (const double s = ScoreItem(q, it); s >= 0.45) want.push_back({it, s});
    std::stable_sort(want.begin(), want.end(), [](const Result& a, const Result& b) {
      return a.Score != b.Score ? a.Score > b.Score : a.Item.Name.size() < b.Item.Name.size();
    });
    // Two empty lists would compare equal and prove nothing, so the direct ranking must find
    // something first.
    ASSERT_FALSE(want.empty()) << q;
    EXPECT_EQ(Search(q, items, 0, 0.45), want) << q;
  }
}

// Tries every way to use up q from token i on against c from token j on; `initials` records
// whether some query token has already been taken as initials, and becomes the answer once q is
// used up. Leftover candidate tokens do no harm. For "gta 5" against "grand theft auto 5", "gta"
// takes three initials and moves j to 3, then "5" equals "5", so the result is true.
bool MixedAcronymReference(const std::vector<std::string>& q, const std::vector<std::string>& c,
                           std::size_t i, std::size_t j, bool initials) {
  if (i >= q.size()) return initials;
  auto sim = [](const std::string& a, const std::string& b) {
    if (a == b) return 1.0;
    if (a.size() >= 3 && b.starts_with(a)) return 0.9;
    if (a.size() < 3 || b.size() < 3) return 0.0;
    const double m = static_cast<double>(std::max(a.size(), b.size()));
    // One edit passes the 0.9 threshold only from ten characters on: "abcdefghij" and "abcdefghik"
    // give 1 - 1 / 10. Sizes are bytes while the distance counts code points, which agree here
    // because the test words are ASCII.
    return 1.0 - static_cast<double>(DistanceRows(a, b)) / m;
  };
  for (; j < c.size(); ++j) {
    if (sim(q[i], c[j]) >= 0.9 && MixedAcronymReference(q, c, i + 1, j + 1, initials)) return true;
    const std::size_t len = q[i].size();
    // A one-letter token never counts as initials; it can only match an equal token.
    if (len >= 2 && j + len <= c.size()) {
      bool all = true;
      for (std::size_t k = 0; k < len; ++k) all = all && q[i][k] == c[j + k][0];
      if (all && MixedAcronymReference(q, c, i + 1, j + len, true)) return true;
    }
    // Only the first query token may skip candidate tokens. Later ones must match exactly where
    // the previous one ended, so a match can start anywhere but has no gaps.
    if (i != 0) return false;
  }
  return false;
}

TEST(MixedAcronym, EqualsBacktracking) {
  std::mt19937 rng(11);
  // The words are prefixes and initials of one another, so that both ways of consuming a token
  // often compete: "ab" can equal "ab" or stand for "a b". The two long words differ in one letter
  // and sit right on the similarity threshold.
  const std::vector<std::string> words = {"ab", "ba", "abc",        "abcd",       "bad", "cab", "c",
                                          "a",  "b",  "abcdefghij", "abcdefghik", "ca",  "cb"};
  auto text = [&](int max) {
    std::string s;
    const int n = std::uniform_int_distribution<int>(1, max)(rng);
    for (int k = 0; k < n; ++k) s += words[rng() % words.size()] + " ";
    return s;
  };
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string qs = text(3), cs = text(6);
    Prepared q, c;
    // Every second query is prepared with bit masks; the answer must not depend on whether they
    // are there.
    Prepare(qs, i % 2 == 0, q);
    Prepare(cs, false, c);
    // The reference takes its tokens from Tokens rather than from the word list, because a leading
    // "a" of a longer text is dropped and both sides must see that.
    const bool want = MixedAcronymReference(Tokens(qs), Tokens(cs), 0, 0, false);
    ASSERT_EQ(MixedAcronym(q, c), want) << qs << " / " << cs;
    hits += want;
  }
  EXPECT_GT(hits, 100);  // the cases exercise both answers
}

TEST(Distance, BitParallelEqualsRows) {
  std::mt19937 rng(7);
  auto text = [&](std::size_t max) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, max)(rng), ' ');
    // With a and b listed twice, each is drawn twice as often as c or 0, which produces many
    // repeated letters and many equally good alignments.
    for (char& c : s) c = "abcab0"[std::uniform_int_distribution<int>(0, 5)(rng)];
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    // Pattern lengths run from empty to 64, the full width of a mask word, while the other text
    // may be longer than that.
    const std::string a = text(kMaxPattern), b = text(90);
    ASSERT_EQ(DistanceBits(MakePattern(a), b), DistanceRows(a, b)) << a << " / " << b;
  }
  EXPECT_EQ(DistanceRows("kitten", "sitting"), 3u);
  // The é takes two bytes, so a distance counted in bytes would be 2.
  EXPECT_EQ(DistanceRows("pokémon", "pokemon"), 1u);  // counted in characters
}

}  // namespace
}  // namespace veltrano::fuzzy
