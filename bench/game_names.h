// Made-up game titles for the benchmarks that search a library: the words
// and suffixes that real catalogs repeat ("Legend of", sequel numbers,
// editions), drawn with a fixed seed so that every run sees the same list.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace bench {

inline const std::vector<std::string>& GameWords() {
  static const std::vector<std::string> words = {
      "Super",   "Mario",   "Galaxy",  "Legend",    "of",      "Zelda",     "Dark",    "Souls",
      "Rocket",  "League",  "Final",   "Fantasy",   "Grand",   "Theft",     "Auto",    "Witcher",
      "Wild",    "Hunt",    "Call",    "Duty",      "Modern",  "Warfare",   "Sims",    "City",
      "Skyline", "Racing",  "Pokémon", "Shield",    "Sword",   "Crystal",   "Kingdom", "Hearts",
      "Age",     "Empires", "Halo",    "Master",    "Chief",   "Tomb",      "Raider",  "Street",
      "Fighter", "Mortal",  "Kombat",  "Need",      "for",     "Speed",     "Portal",  "Half-Life",
      "Doom",    "Eternal", "Quake",   "Champions", "Stardew", "Valley",    "Hollow",  "Knight",
      "Celeste", "Outer",   "Wilds",   "Elden",     "Ring",    "Cyberpunk", "Forza",   "Horizon"};
  return words;
}

// n titles of one to four words, some with a leading "The" and a suffix.
inline std::vector<std::string> GameTitles(int n, std::mt19937& rng) {
  static const std::vector<std::string> suffixes = {"",
                                                    "",
                                                    "",
                                                    " 2",
                                                    " 3",
                                                    " II",
                                                    " IV",
                                                    " V",
                                                    " VII",
                                                    ": Deluxe Edition",
                                                    " Remastered",
                                                    " HD",
                                                    " & Knuckles",
                                                    "™"};
  const auto& words = GameWords();
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  std::uniform_int_distribution<std::size_t> suffix(0, suffixes.size() - 1);
  std::uniform_int_distribution<int> len(1, 4);
  std::vector<std::string> titles;
  for (int i = 0; i < n; ++i) {
    std::string name = (i % 7 == 0) ? "The " : "";
    const int words_in_title = len(rng);
    for (int k = 0; k < words_in_title; ++k) name += (k ? " " : "") + words[word(rng)];
    titles.push_back(name + suffixes[suffix(rng)]);
  }
  return titles;
}

// A button label of two words and a phrase of one, as a profile has them.
inline std::pair<std::string, std::string> ButtonLabel(std::mt19937& rng) {
  const auto& words = GameWords();
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  std::string name = words[word(rng)] + " " + words[word(rng)];
  return {name, words[word(rng)]};
}

}  // namespace bench
