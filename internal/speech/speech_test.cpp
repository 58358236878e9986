#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/nearest.h"
#include "internal/speech/pronounce.h"
#include "internal/speech/testing_said.h"
#include "internal/speech/words.h"
#include "internal/testkit/files.h"

namespace veltrano::speech {
namespace {

std::string Join(const std::vector<std::string>& w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(Words, SpokenWords) {
  struct Case {
    const char* written;
    const char* spoken;
  } cases[] = {
      {"Spotify", "spotify"},
      {"Halo 2", "halo two"},
      {"Final Fantasy VII", "final fantasy seven"},
      {"The Witcher 3: Wild Hunt", "witcher three wild hunt"},
      {"Sonic & Knuckles", "sonic and knuckles"},
      {"N64", "n sixty four"},
      {"Skyrim HD", "skyrim h d"},
      {"Vol +", "vol plus"},
      {"Vol \u2212", "vol minus"},
      {"Play / Pause", "play pause"},
      {"Pok\u00e9mon\u2122", "pokemon"},
      {"Cyberpunk 2077", "cyberpunk two thousand seventy seven"},
      {"FIFA 1998", "fifa nineteen ninety eight"},
      {"FIFA 2005", "fifa two thousand five"},
      {"Agent 007", "agent zero zero seven"},
      {"\U0001F3AE", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(SpokenWords(c.written)), c.spoken) << c.written;
}

TEST(Words, NumbersBothWays) {
  // Every number a command can hold reads back as itself.
  for (long n = 0; n <= 100; ++n)
    EXPECT_EQ(DigitsForNumbers(Join(NumberWords(n))), std::to_string(n)) << n;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"volume thirty five percent", "volume 35 percent"},
      {"turn it up by twenty", "turn it up by 20"},
      {"set volume to one hundred", "set volume to 100"},
      {"two three", "2 3"},
      {"twenty twenty", "20 20"},
      {"next song", "next song"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DigitsForNumbers(c.in), c.out) << c.in;
}

TEST(Pronounce, PhonesFromIPA) {
  struct Case {
    const char* ipa;
    const char* phones;
  } cases[] = {
      {"d\u02c8o\u028a\u027e\u0259", "D OW T AH"},                             // dota
      {"f\u02c8\u0254\u02d0\u0279tna\u026at", "F AO R T N AY T"},              // fortnite
      {"sp\u02c8\u0251\u02d0\u027e\u1d7bf\u02cca\u026a", "S P AA T IH F AY"},  // spotify
      {"t\u0283\u02c8e\u026and\u0292", "CH EY N JH"},
      {"\u03b8\u02c8\u025c\u02d0\u0279\u0259\u0281", "TH ER R AH"},  // unknown ʁ skipped
      {"\u02c8\u02cc", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PhonesFromIPA(c.ipa), c.phones) << c.ipa;
  // The guess without espeak-ng (the Windows build): single letters, the
  // common letter pairs, a silent final "e", open and final vowels; letter
  // names for what no English word looks like.
  struct Guess {
    const char* word;
    const char* phones;
  } guesses[] = {
      {"zelda", "Z EH L D AH"}, {"ball", "B AE L"},       {"dota", "D OW T AH"},
      {"halo", "HH EY L OW"},   {"shine", "SH AY N"},     {"phone", "F OW N"},
      {"cyrax", "S IY R AE K S"}, {"gba", "JH IY B IY EY"}, {"psp", "P IY EH S P IY"},
  };
  for (const auto& g : guesses) EXPECT_EQ(PhonesFromLetters(g.word), g.phones) << g.word;
}

using PronounceFiles = testenv::Folder;

TEST_F(PronounceFiles, DictionaryThenDerivedThenPiecesThenLetters) {
  const std::string dict = Write("d.dict",
                                 "open OW P AH N\nthirty TH ER D IY\nthirty(2) TH ER T IY\n"
                                 "full F UH L\nscreen S K R IY N\nun AH N\nta T AA\n");
  int asked = 0;
  IPAFunc ipa = [&](std::string_view w) -> Result<std::string> {
    ++asked;
    if (w == "dota") return std::string("d\u02c8o\u028a\u027e\u0259");
    return Error("no voice");
  };
  auto p = Pronounce({"open", "thirty", "dota", "zzx", "fullscreen", "unscreen", "screenta"}, dict,
                     ipa);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ((*p)["open"], std::vector<std::string>{"OW P AH N"});
  EXPECT_EQ((*p)["thirty"], (std::vector<std::string>{"TH ER D IY", "TH ER T IY"}));
  EXPECT_EQ((*p)["dota"], std::vector<std::string>{"D OW T AH"});
  EXPECT_EQ((*p)["zzx"], std::vector<std::string>{"Z IY Z IY EH K S"});
  // Made of dictionary words; a two-letter piece only as a prefix.
  EXPECT_EQ((*p)["fullscreen"], std::vector<std::string>{"F UH L S K R IY N"});
  EXPECT_EQ((*p)["unscreen"], std::vector<std::string>{"AH N S K R IY N"});
  EXPECT_EQ((*p)["screenta"], std::vector<std::string>{PhonesFromLetters("screenta")});
  // Only the words asked for come back, not their pieces.
  EXPECT_EQ(p->size(), 7u);
  EXPECT_EQ(asked, 5);  // only words the dictionary lacks
  EXPECT_FALSE(Pronounce({"x"}, (dir_ / "missing.dict").string(), ipa).ok());
}

TEST(Pronounce, EspeakRefusesWhatIsNotAWord) {
  for (const char* w : {"", "-x", "a b", "rm;x", "Upper", "--help", "a,b"}) {
    EXPECT_FALSE(EspeakIPA("espeak-ng", w).ok()) << w;
    // One bad word refuses the whole run: a comma would split a clause.
    EXPECT_FALSE(EspeakIPAs("espeak-ng", {"dota", w}).ok()) << w;
  }
}

TEST_F(PronounceFiles, ManyWordsInOneRunSoundAsEachAlone) {
  std::string missing;
  const Options o = testenv::ProgramOptions(missing);
  // Windows has no espeak-ng.
  if (!missing.empty() || o.Espeak.empty()) GTEST_SKIP() << "needs espeak-ng";
  std::vector<std::string> words;
  for (const char* w : {"dota", "zork", "xylo", "don't", "quux"}) words.emplace_back(w);
  // More than one run's worth, so that the runs are put together in order,
  // and long made-up names, whose answers fill a run's output sooner.
  for (const char* w : {"braiskplomtreeskvaur", "snouxgeelkrinvoutresk"}) words.emplace_back(w);
  while (words.size() < 230) words.push_back(words[words.size() % 7]);
  auto many = EspeakIPAs(o.Espeak, words);
  ASSERT_TRUE(many.ok()) << many.error().message();
  ASSERT_EQ(many->size(), words.size());
  for (std::size_t i : {0u, 3u, 4u, 5u, 6u, 229u}) {
    auto one = EspeakIPA(o.Espeak, words[i]);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ((*many)[i], *one) << words[i];
  }

  // Pronounce asks the batch once, for the words the dictionary lacks only.
  const std::string dict = Write("d.dict", "open OW P AH N\n");
  std::vector<std::string> asked;
  IPAsFunc ipas = [&](const std::vector<std::string>& w) -> Result<std::vector<std::string>> {
    asked.insert(asked.end(), w.begin(), w.end());
    return std::vector<std::string>(w.size(), "d\u02c8o\u028a\u027e\u0259");
  };
  IPAFunc never = [&](std::string_view) -> Result<std::string> {
    ADD_FAILURE() << "asked word by word";
    return Error("no");
  };
  auto p = Pronounce({"open", "dota", "zork"}, dict, never, ipas);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"dota", "zork"}));
  EXPECT_EQ((*p)["zork"], std::vector<std::string>{"D OW T AH"});
  EXPECT_EQ((*p)["open"], std::vector<std::string>{"OW P AH N"});
}

TEST(Grammar, LibraryWithinItsBudget) {
  const std::vector<LibraryName> library = {
      {.Name = "Alpha Quest"},
      {.Name = "Beta Quest", .Favorite = true},
      {.Name = "Gamma Racing"},
      {.Name = "Alpha Quest"},  // the same name twice counts once
      {.Name = "Delta Quest", .Recent = true},
      {.Name = "Epsilon Racing", .Favorite = true},
      {.Name = "\u2122"},  // nothing to say: never held, never counted
      {.Name = "Zeta Quest 2"},
  };
  struct Case {
    Budget budget;
    std::vector<std::string> whole, words;
  } cases[] = {
      {{.Names = 100, .Words = 100},
       {"Delta Quest", "Beta Quest", "Epsilon Racing", "Alpha Quest", "Gamma Racing",
        "Zeta Quest 2"},
       {}},
      // The game launched last, then the favorites, then the library's order.
      {{.Names = 3, .Words = 0}, {"Delta Quest", "Beta Quest", "Epsilon Racing"}, {}},
      // The words most of the names left out use; ties alphabetically.
      {{.Names = 2, .Words = 3}, {"Delta Quest", "Beta Quest"}, {"quest", "racing", "alpha"}},
      {{.Names = 0, .Words = 100},
       {},
       {"quest", "racing", "alpha", "beta", "delta", "epsilon", "gamma", "two", "zeta"}},
  };
  for (const auto& c : cases) {
    Vocabulary v;
    v.Names = {"Spotify"};
    AddLibrary(v, library, c.budget);
    EXPECT_EQ(v.Library, c.whole) << c.budget.Names;
    EXPECT_EQ(v.LibraryWords, c.words) << c.budget.Names;
    EXPECT_EQ(v.Names, std::vector<std::string>{"Spotify"});  // the deck always, whole
  }
}

TEST(Grammar, LooseLibraryWords) {
  Vocabulary v;
  v.Library = {"Dota 2"};
  v.LibraryWords = {"quest", "racing"};
  const Grammar g = BuildGrammar(v);
  const std::string& j = g.JSGF();
  for (const char* part : {"(<libname> | <libwords>)", "<libword> = quest | racing;",
                           "<libwords> = <libword> [<libword>] [<libword>] [<libword>];"})
    EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
  for (const char* w : {"quest", "racing", "dota"})
    EXPECT_TRUE(std::binary_search(g.Words().begin(), g.Words().end(), w)) << w;
  // Loose words reach the command's search as they were heard.
  EXPECT_EQ(g.Written("play racing quest two"), "play racing quest 2");

  // Loose words alone, without a deck or a name held whole, still make a
  // grammar that names things.
  Vocabulary only;
  only.LibraryWords = {"quest"};
  EXPECT_NE(BuildGrammar(only).JSGF().find("<open> = "), std::string::npos);
}

TEST(Grammar, NamesPagesAndWritten) {
  Vocabulary v;
  v.Names = {"Spotify", "Vol +", "Skyrim HD", "Play / Pause", "\U0001F3AE"};
  v.Library = {"Dota 2", "Sonic the Hedgehog"};
  v.Pages = {"Games", "Media"};
  v.Platforms = {"Nintendo 64", "Steam"};
  const Grammar g = BuildGrammar(v);
  const std::string& j = g.JSGF();
  for (const char* part : {"public <command>", "<deckname> = ", "<libname> = dota two", "vol plus",
                           "skyrim h d", "<pagename> = games | media", "next song", "surprise me"})
    EXPECT_NE(j.find(part), std::string::npos) << part;
  // Only the deck's few names may be said without a verb: a bare library
  // name, one of thousands, would fit any short sentence.
  const Sentences said(g);
  for (const char* s : {"spotify", "open spotify", "show me the spotify", "open dota two",
                        "play sonic the hedgehog on steam", "open the media page"})
    EXPECT_EQ(said.Find(s).Words, s);
  for (const char* s : {"dota two", "sonic the hedgehog"}) EXPECT_NE(said.Find(s).Words, s);
  // The deck's names are in the grammar once: a second copy of thousands
  // of labels was most of a big deck's memory in the decoder.
  std::size_t deckRefs = 0;
  for (auto at = j.find("<deckname>"); at != std::string::npos; at = j.find("<deckname>", at + 1))
    ++deckRefs;
  EXPECT_EQ(deckRefs, 2u) << j;  // its one use and its definition
  const auto& words = g.Words();
  for (const char* w : {"dota", "spotify", "volume", "percent", "d", "h", "steam", "windows", "n"})
    EXPECT_TRUE(std::binary_search(words.begin(), words.end(), w)) << w;
  // Platform words for platforms the library does not have are left out.
  for (const char* w :
       {"public", "command", "name", "void", "jsgf", "grammar", "veltrano", "genesis", "gamecube"})
    EXPECT_FALSE(std::binary_search(words.begin(), words.end(), w)) << w;

  struct Case {
    const char* heard;
    const char* written;
  } cases[] = {
      {"open dota two", "open dota 2"},  // the fuzzy matcher reads "two" as 2 anyway
      {"vol plus", "Vol +"},
      {"open skyrim h d", "open Skyrim HD"},
      {"play pause", "play pause"},
      {"play sonic the hedgehog on n sixty four", "play sonic the hedgehog on n64"},
      // Every number form of the volume sentences.
      {"volume thirty", "volume 30"},
      {"volume seventy", "volume 70"},
      {"set the volume to seventy eight", "set the volume to 78"},
      {"set volume to one hundred percent", "set volume to 100 percent"},
      {"volume zero", "volume 0"},
      {"volume nine", "volume 9"},
      {"volume nineteen", "volume 19"},
      {"turn it up by ten", "turn it up by 10"},
      {"turn it down by five percent", "turn it down by 5 percent"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(g.Written(c.heard), c.written) << c.heard;

  // An empty deck leaves out the sentences that name something.
  const Grammar empty = BuildGrammar({});
  EXPECT_NE(empty.JSGF().find("public <command> = <phrase> | <volume> | <press>;"),
            std::string::npos);
  for (const char* rule : {"<open>", "<deckname>", "<libname>", "<pagename>", "<platform>"})
    EXPECT_EQ(empty.JSGF().find(rule), std::string::npos) << rule;
}

TEST(Audio, DecodeAudio) {
  const std::vector<std::int16_t> one = {1, -2, 300};
  std::string wav = EncodeWAV(one);
  std::string stereo = wav;
  stereo[22] = 2;
  std::string at8k = EncodeWAV(one, 8000);
  std::string long16 = EncodeWAV(std::vector<std::int16_t>(kSampleRate * kMaxSeconds + 1));
  const std::string l16 = std::string("\x00\x01\xff\xfe", 4);
  struct Case {
    const char* type;
    std::string body;
    std::vector<std::int16_t> want;
    const char* err;  // start of the message, or null
  } cases[] = {
      {"audio/wav", wav, one, nullptr},
      {"Audio/X-WAV; codecs=1", wav, one, nullptr},
      {"audio/L16; rate=16000; channels=1", l16, {1, -2}, nullptr},
      {"audio/l16;rate=16000", l16, {1, -2}, nullptr},
      {"audio/wav", stereo, {}, "unsupported audio: 2 channels"},
      {"audio/wav", at8k, {}, "unsupported audio: 8000 Hz"},
      {"audio/wav", "RIFF", {}, "unsupported audio: not a WAV file"},
      {"audio/wav", long16, {}, "audio too long: at most 10 seconds"},
      {"audio/L16; rate=44100", l16, {}, "unsupported audio: rate 44100"},
      {"audio/L16", l16, {}, "unsupported audio: rate missing"},
      {"audio/L16; rate=16000", "abc", {}, "unsupported audio: odd number of bytes"},
      {"audio/ogg", wav, {}, "unsupported audio: Content-Type audio/ogg"},
      {"", wav, {}, "unsupported audio: no Content-Type"},
  };
  for (const auto& c : cases) {
    auto got = DecodeAudio(c.type, c.body);
    if (c.err == nullptr) {
      ASSERT_TRUE(got.ok()) << c.type << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.type;
    } else {
      ASSERT_FALSE(got.ok()) << c.type;
      EXPECT_TRUE(got.error().message().starts_with(c.err)) << got.error().message();
      EXPECT_TRUE(got.error().Is(ErrAudioFormat()) || got.error().Is(ErrAudioTooLong()));
    }
  }
  EXPECT_TRUE(DecodeAudio("audio/wav", long16).error().Is(ErrAudioTooLong()));
}

}  // namespace
}  // namespace veltrano::speech
