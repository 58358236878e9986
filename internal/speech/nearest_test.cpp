/*
 * Checks Sentences against a small real grammar from BuildGrammar: text as a person writes it must
 * reach the expected sentence with an exact edit count, chatter must stay far from every sentence,
 * and plain rules must list their alternatives.
 */
#include "internal/speech/nearest.h"

#include <gtest/gtest.h>

#include "internal/speech/grammar.h"

namespace veltrano::speech {
namespace {

Grammar Deck() {
  Vocabulary v;
  v.Names = {"Dota 2", "Spotify", "Mute"};
  v.Library = {"Rocket League", "Sonic the Hedgehog"};
  v.Pages = {"Media"};
  v.Platforms = {"Sega Genesis", "Steam"};
  return BuildGrammar(v);
}

TEST(Nearest, TextAsWrittenFindsTheSentenceItSays) {
  const Grammar g = Deck();
  const Sentences s(g);
  struct Case {
    const char* text;
    const char* words;
    std::size_t edits;
  } cases[] = {
      {"Play Rocket League.", "play rocket league", 0},
      {"play rocketleague", "play rocket league", 1},
      {"Open Dota 2!", "open dota two", 0},
      {"Volume 30%", "volume thirty", 0},
      {"Play Sonic the Hedgehog on Genesis.", "play sonic the hedgehog on genesis", 0},
      {"Go to the media page.", "go to the media page", 0},
      {"mute", "mute", 0},
      {"Spotifi", "spotify", 1},
  };
  // A missing word break and a wrong last letter each cost one edit; capitals, punctuation and
  // digits cost none, because both sides are compared as spoken words.
  for (const auto& c : cases) {
    const Nearest n = s.Find(c.text);
    EXPECT_EQ(n.Words, c.words) << c.text;
    EXPECT_EQ(n.Edits, c.edits) << c.text;
    EXPECT_EQ(g.Written(n.Words).empty(), false) << c.text;
  }
}

TEST(Nearest, ChatterIsFarFromEverySentence) {
  // The temporary grammar may go at once, since Sentences copies its JGSF text and keeps no
  // reference to it.
  const Sentences s(Deck());
  for (const char* text : {"How was your day?", "I think it's going to rain tomorrow.",
                           "Thank you for watching!"}) {
    const Nearest n = s.Find(text);
    // Distance is judged relative to length: "how was your day " has 17 letters, so it must need
    // at least 7 edits.
    EXPECT_GT(static_cast<double>(n.Edits), 0.4 * static_cast<double>(n.Letters)) << text;
  }
  // Nothing that can be said, or more than a command could be: no sentence.
  EXPECT_TRUE(s.Find("...").Words.empty());
  // 400 letters exceed the 160 that Find will compare.
  EXPECT_TRUE(s.Find(std::string(400, 'a')).Words.empty());
}

TEST(Nearest, RulesOfPlainAlternatives) {
  const Sentences s(Deck());
  EXPECT_EQ(s.Rule("libname"),
            (std::vector<std::string>{"rocket league", "sonic the hedgehog"}));
  EXPECT_TRUE(s.Rule("nothing").empty());
  // An empty grammar still holds the parser's phrases.
  EXPECT_FALSE(Sentences(BuildGrammar({})).Find("mute").Words.empty());
}

}  // namespace
}  // namespace veltrano::speech
