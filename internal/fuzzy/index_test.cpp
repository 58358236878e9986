/*
 * Checks that an Index returns the same hits as simpler ways of scoring the same names. One test
 * runs each query under each case of limit, minimum and position filter, and compares Search with
 * Reference over the names from Fixture. The other compares it with the Search that works on
 * Items. Both rely on Add numbering the names in call order, since a hit carries a position
 * instead of a name.
 */
#include "internal/fuzzy/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "internal/fuzzy/fuzzy.h"

namespace veltrano::fuzzy {
namespace {

// The plain reading of the rules: every name scored on its own, a stable
// sort, the cut.
std::vector<Index::Hit> Reference(const std::string& query, const std::vector<std::string>& names,
                                  int limit, double minimum, int keepEvery) {
  std::vector<Index::Hit> out;
  // This has to come before the scoring: a minimum of 0.0 lets even a score of 0 through, so a
  // blank query could otherwise return hits.
  if (query.find_first_not_of(" \t\n") == std::string::npos) return out;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    // The filter comes before the sort and the cut, so names left out use up none of the limit.
    // With keepEvery 3, positions 0, 3, 6 and so on are scored.
    if (keepEvery > 1 && i % keepEvery != 0) continue;
    const double s = Score(query, names[i]);
    if (s >= minimum) out.push_back({i, s});
  }
  // Higher scores come first, then names with fewer bytes. Names equal in both keep their list
  // order: if "Doom" at position 10 and "DOOM" at 11 score the same, 10 stays ahead.
  std::stable_sort(out.begin(), out.end(), [&](const Index::Hit& a, const Index::Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return names[a.pos].size() < names[b.pos].size();
  });
  // A limit of 0 means no cut, and the size test keeps resize from padding a short list with
  // made-up hits.
  if (limit > 0 && static_cast<std::size_t>(limit) < out.size()) out.resize(limit);
  return out;
}

// Names of the kinds a library holds, with the same title in several
// spellings and lengths so that ties and the cut are exercised.
std::vector<std::string> Fixture() {
  std::vector<std::string> names = {"The Witcher 3: Wild Hunt",
                                    "Rocket League",
                                    "Grand Theft Auto V",
                                    "Final Fantasy VII",
                                    "FINAL FANTASY VII",
                                    "Final Fantasy X",
                                    "Pokémon Shield",
                                    "Google Chrome",
                                    "Discord",
                                    "Call of Duty: Modern Warfare II",
                                    "Doom",
                                    "DOOM",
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
                                    "!!!",
                                    "",
                                    "League of Legends",
                                    "Rayman Legends",
                                    "Legend of Zelda",
                                    "Zelda II",
                                    "Age of Empires IV",
                                    "Super Mario 64",
                                    "Super Mario Galaxy 2",
                                    "Mario Kart 8 Deluxe",
                                    "Tom & Jerry",
                                    // Reached by mixed initials alone, from
                                    // a query that begins otherwise.
                                    "Civilization Grand Theft"};
  // A larger catalog from shared words, as big libraries repeat them.
  const std::vector<std::string> words = {
      "Super", "Mario", "Legend", "of",     "Zelda",  "Dark",  "Souls", "Final",   "Fantasy",
      "Grand", "Theft", "Auto",   "Sonic",  "Racing", "City",  "Doom",  "Kingdom", "Hearts",
      "Age",   "Halo",  "Tomb",   "Raider", "Street", "Need",  "for",   "Speed",   "Pokémon"};
  const std::vector<std::string> suffixes = {"", "", " 2", " III", " IV", ": Deluxe", " HD"};
  // The fixed seed gives the same names on each run. Another standard library may draw different
  // ones, which does not matter because both sides of the comparison use the same list.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1), count(1, 4),
      suffix(0, suffixes.size() - 1);
  for (int i = 0; i < 4000; ++i) {
    std::string name = i % 7 == 0 ? "The " : "";
    // Each word brings a trailing space and count is at least 1, so pop_back always has a space to
    // remove.
    for (std::size_t n = count(rng); n > 0; --n) name += words[word(rng)] + " ";
    name.pop_back();
    name += suffixes[suffix(rng)];
    names.push_back(name);
  }
  return names;
}

TEST(Index, SearchEqualsScoringEveryName) {
  const std::vector<std::string> names = Fixture();
  Index index;
  for (const auto& n : names) index.Add(n);
  index.Finish();
  // Names without letters or digits, such as "!!!", must count too, or the positions of later hits
  // would no longer match names.
  ASSERT_EQ(index.size(), names.size());

  // Some queries match only through normalising: the "v" of "gta v" is not the first field, so it
  // becomes "5" and gives the same tokens as "gta 5".
  const std::vector<std::string> queries = {
      "witcher 3", "rl",    "gta 5",        "ff7",        "pokemon",    "chrome",
      "discrod",   "cod",   "doom",         "legends",    "zelda 2",    "civ 6",
      "ωμεγα",     "the",   "x",            "s",          "mario",      "super mario",
      "smg 2",     "dark",  "dark souls 3", "final fant", "kingdom hearts iii",
      "sonic racing", "grand theft",   "need for spead", "age of empire 4",
      "tom and jerry", "zzzz",  "   ",    "sm64",       "halo tomb",  "raider",
      // Whole titles of shared words, where most names hold a similar word
      // but few can reach the cut, and initials mixed with words.
      "the super mario legend of zelda deluxe", "age of empires iv: deluxe hd",
      "grand theft auto v hd", "dark souls final fantasy kingdom hearts iii", "gta v", "ff vii",
      "sm 64", "lo zelda", "tgta", "need fs most wanted", "kh tomb raider 2", "xivilization gt"};
  struct Case {
    int limit;
    double minimum;
    int keepEvery;  // only every n-th position takes part (1: all)
  };
  const std::vector<Case> cases = {
      {12, 0.5, 1},  {5, 0.45, 1}, {1, 0.6, 1},   {200, 0.5, 1}, {0, 0.5, 1},
      {0, 0.85, 1},  {3, 0.0, 1},  {12, 0.5, 3},  {5, 0.45, 2},  {0, 1.0, 1},
  };
  for (const auto& q : queries) {
    for (const auto& c : cases) {
      std::function<bool(std::uint32_t)> keep;
      // With keepEvery 1 keep stays an empty function, which Search has to take as no filter.
      if (c.keepEvery > 1) keep = [&](std::uint32_t pos) { return pos % c.keepEvery == 0; };
      const auto got = index.Search(q, c.limit, c.minimum, keep);
      const auto want = Reference(q, names, c.limit, c.minimum, c.keepEvery);
      // Order counts as well as content, so a tie broken differently fails too.
      ASSERT_EQ(got, want) << "query " << q << " limit " << c.limit << " min " << c.minimum
                           << " every " << c.keepEvery;
    }
  }
}

// The same answers as Search over items with these names, which the
// command resolver and the search endpoint used before.
TEST(Index, SearchEqualsItemSearch) {
  const std::vector<std::string> names = Fixture();
  Index index;
  std::vector<Item> items;
  for (std::size_t i = 0; i < names.size(); ++i) {
    index.Add(names[i]);
    // The id is the position in decimal, so that an item can be matched with a hit's pos below.
    // Aliases stay unset, which leaves only the name to score.
    items.push_back({.ID = std::to_string(i), .Name = names[i]});
  }
  for (const std::string q : {"mario", "ff7", "doom eternal", "legend of zelda 2", "sonc"}) {
    const auto got = index.Search(q, 12, 0.5);
    const auto want = Search(q, items, 12, 0.5);
    // Fatal on purpose, because the loop below indexes want up to got's size.
    ASSERT_EQ(got.size(), want.size()) << q;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::to_string(got[i].pos), want[i].Item.ID) << q << " #" << i;
      EXPECT_EQ(got[i].score, want[i].Score) << q << " #" << i;
    }
  }
}

}  // namespace
}  // namespace veltrano::fuzzy
