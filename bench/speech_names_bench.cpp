// Every library name said, at 1,000 to 100,000 names: the grammar of 750
// names whole (the old build, "old") beside the phonetic index of every
// name and the second, narrow pass ("new"), on the same audio in one run.
//
// The library is generated as bench/big_library generates it: the titles
// of bench/game_names.h, half of them with a made-up word of their own, so
// that a big library has tens of thousands of words the dictionary lacks.
// Commands, per voice:
//   beyond  a library name the old grammar does not hold (past its 750)
//   within  a library name it holds (the game launched last, favorites,
//           then the first names)
//   absent  a game that is not in the library, of other words: nothing
//           may run ("Didn't catch that"), not the nearest game
//   deck    the default deck's names, phrases and volume levels
// Two halves of voices and sentences: "tune" (espeak-ng en-us and en-us+m3,
// seed 1) was used to choose the settings; "report" (espeak-ng en-gb and
// en-us+f3, flite slt and rms, seed 2) was not, and is the figure to read.
//
// Reports, per library size and build: right per kind and voice; the time
// from the end of the audio to the command's text (recognition; the
// library's own search that resolves it is bench/big_library's figure);
// anonymous memory idle (library and index built, recognizer made), at the
// peak, and after the recognizer's idle drop; the index's build time (cold,
// then from its file) and size.
//
//   speech_names_bench [--sizes 1000,10000,100000] [--count 10] [--half report|tune]
//                      [--voices en-gb,flite:slt] [--builds old,new] [--misses]
//                      [--candidates 40] [--distance 0.6] [--trace] [--wide]
//
// --trace shows each pass on its own for the new build (what the first
// heard, where the name said ranks among the index's candidates, what the
// second heard and how far it is); --wide runs the first pass with the
// second's decoder settings.
// "Again from its file" also asks espeak-ng for the words the first build
// left to a guess from their letters (past its bound of words asked).
//
// Run it under `taskset -c 0,1`: the goal is for two cores.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/game_names.h"
#include "internal/config/config.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/proc/spawn_posix.h"
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/names.h"
#include "internal/speech/pronounce.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/twopass.h"
#include "internal/speech/words.h"
#include "internal/testkit/files.h"
#include "internal/voice/parse.h"

namespace {

namespace speech = veltrano::speech;
namespace voice = veltrano::voice;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Join(const std::vector<std::string>& w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}
std::string Say(std::string_view written) { return Join(speech::SpokenWords(written)); }

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string MadeUpWord(std::mt19937& rng, const std::vector<const char*>& syllables) {
  std::uniform_int_distribution<std::size_t> syl(0, syllables.size() - 1);
  std::uniform_int_distribution<int> count(2, 4);
  std::string word;
  for (int k = count(rng); k > 0; --k) word += syllables[syl(rng)];
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// As bench/big_library makes them.
std::vector<std::string> LibraryTitles(int n) {
  std::mt19937 rng(2024);
  std::vector<std::string> titles = bench::GameTitles(n, rng);
  const std::vector<const char*> syllables = {"ka",  "zor", "vel", "mi",  "ra", "tan",
                                              "qu",  "ix",  "lo",  "dra", "gen", "sha",
                                              "vo",  "rin", "tek", "ul",  "bra", "ny"};
  for (int i = 0; i < n; i += 2) {
    const std::string word = MadeUpWord(rng, syllables);
    titles[i] = i % 4 == 0 ? word + " " + titles[i] : titles[i] + " " + word;
  }
  return titles;
}

// Games a user may ask for that the library does not hold: other words
// and other made-up words.
std::vector<std::string> AbsentTitles(int n, unsigned seed) {
  std::mt19937 rng(seed * 31 + 5);
  const std::vector<std::string> words = {"Ocean",  "Castle", "Thunder", "Garden", "Pirate",
                                          "Ninja",  "Farm",   "Jungle",  "Robot",  "Wizard",
                                          "Island", "Candy",  "Tiger",   "Rescue", "Puzzle",
                                          "Desert", "Bubble", "Monkey",  "Planet", "Circus"};
  const std::vector<const char*> syllables = {"po", "fen", "gub", "wat", "hob",
                                              "cle", "jum", "pey", "bog", "tiff"};
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string t = words[word(rng)];
    if (i % 3 == 0) t += " " + words[word(rng)];
    if (i % 2 == 0) t = MadeUpWord(rng, syllables) + " " + t;
    out.push_back(t);
  }
  return out;
}

struct command {
  std::string kind;
  std::string said;
  std::string want;  // the command's text when typed ("" for absent: nothing may run)
};

// The audio in a voice ("flite:slt" for flite's), with the quiet a phone
// keeps around the words (300 ms before, 150 ms after) and a little noise.
std::vector<std::int16_t> Speak(const std::string& text, const std::string& voiceName,
                                const fs::path& tmp, std::mt19937& rng) {
  const std::string file = (tmp / "say.wav").string();
  std::vector<std::string> argv;
  if (voiceName.starts_with("flite:"))
    argv = {"flite", "-voice", voiceName.substr(6), "-t", text, "-o", file};
  else
    argv = {"espeak-ng", "-v", voiceName, "-w", file, "--", text};
  auto run = veltrano::proc::RunBrief(argv, std::chrono::seconds(20), true);
  if (!run.ok() || run->exit.code != 0) return {};
  auto pcm = speech::WAVAt16k(veltrano::testkit::ReadFile(file));
  if (!pcm.ok()) return {};
  std::size_t a = 0, b = pcm->size();
  while (a < b && std::abs((*pcm)[a]) < 200) ++a;
  while (b > a && std::abs((*pcm)[b - 1]) < 200) --b;
  std::vector<std::int16_t> out(speech::kSampleRate * 3 / 10);
  out.insert(out.end(), pcm->begin() + static_cast<long>(a), pcm->begin() + static_cast<long>(b));
  out.resize(out.size() + speech::kSampleRate * 15 / 100);
  std::normal_distribution<double> noise(0, 60);
  for (auto& s : out) s = static_cast<std::int16_t>(std::clamp(s + noise(rng), -32768.0, 32767.0));
  return out;
}

long AnonKB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::string_view(line).starts_with("RssAnon:")) kb = std::strtol(line + 8, nullptr, 10);
  std::fclose(f);
  return kb;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Whether what was heard is the command wanted: the same intent as the
// typed command ("" wanted: nothing that would run).
bool Right(const command& c, const std::string& written) {
  const auto got = voice::Parse(written);
  if (c.want.empty()) return written.empty();
  const auto want = voice::Parse(c.want);
  if (got.Kind != want.Kind) return false;
  if (want.Kind == "open")
    return veltrano::fuzzy::Normalize(got.Query) == veltrano::fuzzy::Normalize(want.Query);
  return got == want;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 100000};
  int count = 10;
  std::string half = "report";
  std::vector<std::string> voices;
  std::vector<std::string> builds = {"old", "new"};
  bool misses = false;
  bool trace = false;
  bool wide = false;  // the first pass with the second's decoder settings
  speech::TwoPassSettings two;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--misses") misses = true;
    if (k == "--trace") trace = true;
    if (k == "--wide") wide = true;
    if (i + 1 >= argc) continue;
    if (k == "--sizes") {
      sizes.clear();
      for (const auto& s : Split(argv[++i], ',')) sizes.push_back(std::atoi(s.c_str()));
    } else if (k == "--count") {
      count = std::max(1, std::atoi(argv[++i]));
    } else if (k == "--half") {
      half = argv[++i];
    } else if (k == "--voices") {
      voices = Split(argv[++i], ',');
    } else if (k == "--builds") {
      builds = Split(argv[++i], ',');
    } else if (k == "--candidates") {
      two.Candidates = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (k == "--distance") {
      two.MaxDistance = static_cast<float>(std::atof(argv[++i]));
    }
  }
  const unsigned seed = half == "tune" ? 1 : 2;
  if (voices.empty())
    voices = half == "tune" ? std::vector<std::string>{"en-us", "en-us+m3"}
                            : std::vector<std::string>{"en-gb", "en-us+f3", "flite:slt",
                                                       "flite:rms"};
  speech::Options opt = speech::DefaultOptions("");
  if (std::getenv("VELTRANO_SPEECH_IDLE") == nullptr) opt.Idle = std::chrono::seconds(4);
  if (!fs::exists(opt.ModelDir) || opt.Espeak.empty()) {
    std::fprintf(stderr, "speech_names_bench: needs pocketsphinx-en-us and espeak-ng\n");
    return 2;
  }
  const fs::path tmp = fs::temp_directory_path() / ("speech_names_" + std::to_string(getpid()));
  fs::create_directories(tmp);

  // The default deck's names and page, as the voice endpoint gathers them.
  speech::Vocabulary deck;
  std::vector<std::string> deckNames;
  for (const auto& page : veltrano::config::Default().Profiles[0].Pages) {
    deck.Pages.push_back(page.Name);
    for (const auto& b : page.Buttons) {
      deck.Names.push_back(b.Label);
      deckNames.push_back(b.Label);
      deck.Names.insert(deck.Names.end(), b.Phrases.begin(), b.Phrases.end());
    }
  }
  const std::vector<std::string> platforms = {"Steam", "Epic", "Nintendo 64", "Sega Genesis",
                                              "Arcade"};

  std::printf("every library name said: voices %s (half \"%s\", seed %u), %d commands of each"
              " kind per voice\n",
              Join(voices).c_str(), half.c_str(), seed, count);
  std::printf("  second pass: %zu candidates, farthest name taken %.2f\n", two.Candidates,
              static_cast<double>(two.MaxDistance));
  for (const int n : sizes) {
    const auto titles = LibraryTitles(n);
    std::map<std::string, int> sounds;
    for (const auto& t : titles) sounds[Say(t)]++;
    // Old: 750 names whole, the last game and the favorites first.
    std::vector<speech::LibraryName> names;
    for (int i = 0; i < n; ++i)
      names.push_back({.Name = titles[static_cast<std::size_t>(i)],
                       .Favorite = i % 97 == 41,
                       .Recent = i == n - 1});
    speech::Vocabulary oldV = deck;
    speech::AddLibrary(oldV, names);
    oldV.Platforms = platforms;
    const std::set<std::string> whole(oldV.Library.begin(), oldV.Library.end());

    // The commands, the same for both builds.
    std::mt19937 rng(seed * 1000 + static_cast<unsigned>(n));
    auto pick = [&](std::size_t m) {
      return std::uniform_int_distribution<std::size_t>(0, m - 1)(rng);
    };
    std::vector<const std::string*> in, out;
    for (const auto& t : titles) {
      if (sounds[Say(t)] > 1) continue;  // two games said alike: the search picks
      (whole.contains(t) ? in : out).push_back(&t);
    }
    const std::vector<std::string> verbs = {"open", "play", "launch", "start"};
    const auto absent = AbsentTitles(count * static_cast<int>(voices.size()), seed);
    std::vector<command> cmds;
    for (std::size_t v = 0; v < voices.size(); ++v) {
      for (int i = 0; i < count; ++i) {
        const std::string& verb = verbs[pick(verbs.size())];
        if (!out.empty()) {
          const std::string& t = *out[pick(out.size())];
          cmds.push_back({"beyond", verb + " " + Say(t), verb + " " + t});
        }
        const std::string& t = *in[pick(in.size())];
        cmds.push_back({"within", verb + " " + Say(t), verb + " " + t});
        const std::string& a =
            absent[v * static_cast<std::size_t>(count) + static_cast<std::size_t>(i)];
        cmds.push_back({"absent", verb + " " + Say(a), ""});
        static const std::vector<std::string> others = {"volume thirty", "next song", "mute",
                                                        "turn it up by ten", "pause"};
        if (i % 2 == 0) {
          const std::string& b = deckNames[pick(deckNames.size())];
          cmds.push_back({"deck", "open " + Say(b), "open " + b});
        } else {
          const std::string& o = others[pick(others.size())];
          cmds.push_back({"deck", o, speech::DigitsForNumbers(o)});
        }
      }
    }
    std::vector<std::vector<std::int16_t>> audio;
    std::vector<std::string> voiceOf;
    {
      std::size_t perVoice = cmds.size() / voices.size();
      for (std::size_t i = 0; i < cmds.size(); ++i) {
        voiceOf.push_back(voices[std::min(voices.size() - 1, i / perVoice)]);
        audio.push_back(Speak(cmds[i].said, voiceOf.back(), tmp, rng));
      }
    }

    std::printf("\nlibrary of %d names (%zu distinct words)\n", n, [&] {
      std::set<std::string> w;
      for (const auto& t : titles)
        for (auto& x : speech::SpokenWords(t)) w.insert(x);
      return w.size();
    }());
    for (const auto& build : builds) {
      malloc_trim(0);
      const long before = AnonKB();
      std::shared_ptr<const speech::NameIndex> index;
      double coldMs = 0, warmMs = 0;
      speech::Vocabulary v = oldV;
      if (build == "new") {
        const fs::path cache = tmp / "data";
        fs::remove_all(cache);
        speech::NameIndex::Pronouncer how{.DictPath = opt.DictPath,
                                          .Ipas = [&](const std::vector<std::string>& w) {
                                            return speech::EspeakIPAs(opt.Espeak, w);
                                          }};
        auto t0 = Clock::now();
        auto built = speech::NameIndex::Build(titles, how, cache.string());
        auto t1 = Clock::now();
        if (!built.ok()) {
          std::fprintf(stderr, "index: %s\n", built.error().message().c_str());
          return 1;
        }
        built = speech::NameIndex::Build(titles, how, cache.string());
        auto t2 = Clock::now();
        coldMs = Ms(t1 - t0);
        warmMs = Ms(t2 - t1);
        index = *built;
        v.Library.clear();
        v.Index = index;
      }
      const speech::Grammar g = speech::BuildGrammar(v);
      if (trace && index) {
        // Each pass on its own: what the first heard, where the name said
        // ranks among the index's candidates, what the second heard.
        auto one = speech::NewOnePass(opt, speech::SoundsSettings());
        auto other = speech::NewOnePass(opt);
        for (std::size_t i = 0; i < cmds.size(); ++i) {
          const auto t0 = Clock::now();
          auto first = one->Recognize(g, audio[i]);
          const auto t1 = Clock::now();
          std::vector<std::uint8_t> ph;
          for (const auto& w : speech::SplitWords(first->Words))
            if (int p = speech::PhoneOfWord(w); p >= 0) ph.push_back(static_cast<std::uint8_t>(p));
          std::string rank = "-";
          std::string secondWords;
          double secondMs = 0;
          if (!ph.empty()) {
            const auto near = index->Nearest(ph, 1000);
            const auto t2 = Clock::now();
            const std::string& typed = cmds[i].want;
            const std::string want = typed.empty() ? "" : typed.substr(typed.find(' ') + 1);
            for (std::size_t r = 0; r < near.size(); ++r)
              if (near[r].Name == want) rank = fmt::format("{} at {:.2f}", r, near[r].Distance);
            rank += fmt::format(" (best {:.2f})", near.empty() ? 9.0f : near[0].Distance);
            std::vector<std::string> top;
            for (std::size_t r = 0; r < std::min(near.size(), two.Candidates); ++r)
              top.push_back(near[r].Name);
            auto second = other->Recognize(g.Narrowed(top, true), audio[i]);
            secondMs = Ms(Clock::now() - t2);
            secondWords = second->Words;
            rank += fmt::format(" (nearest {:.0f} ms)", Ms(t2 - t1));
          }
          // The distance of the name the second pass heard.
          float chosen = -1;
          std::size_t chosenLen = 0, seen = 0, chosenRank = 99;
          const auto sw = speech::SplitWords(secondWords);
          for (const auto& m : index->Nearest(ph, two.Candidates)) {
            const auto spoken = speech::SpokenWords(m.Name);
            ++seen;
            for (std::size_t at = 0; at + spoken.size() <= sw.size(); ++at)
              if (spoken.size() > chosenLen &&
                  std::equal(spoken.begin(), spoken.end(), sw.begin() + static_cast<long>(at))) {
                chosen = m.Distance;
                chosenLen = spoken.size();
                chosenRank = seen - 1;
              }
          }
          std::printf("T %s %s n=%zu crank=%zu chosen=%.2f p1=%.0f p2=%.0f rank=%s | %s | %s\n",
                      cmds[i].kind.c_str(), voiceOf[i].c_str(), ph.size(), chosenRank,
                      static_cast<double>(chosen), Ms(t1 - t0), secondMs, rank.c_str(),
                      cmds[i].said.c_str(), secondWords.c_str());
        }
        continue;
      }
      auto rec = wide ? speech::NewTwoPass(speech::NewOnePass(opt), speech::NewOnePass(opt), two)
                      : speech::NewTwoPass(opt, two);
      malloc_trim(0);
      const long idle = AnonKB();
      long peak = idle;
      std::vector<double> ms;
      std::map<std::string, std::map<std::string, std::pair<int, int>>> table;  // kind -> voice
      std::vector<std::string> missed;
      for (std::size_t i = 0; i < cmds.size(); ++i) {
        const auto t0 = Clock::now();
        auto heard = rec->Recognize(g, audio[i]);
        const std::string written = heard.ok() ? g.Written(heard->Words) : "";
        const double took = Ms(Clock::now() - t0);
        if (i > 0) ms.push_back(took);  // the first loads the model
        peak = std::max(peak, AnonKB());
        const bool ok = !audio[i].empty() && Right(cmds[i], written);
        for (const auto& key : {voiceOf[i], std::string("all")}) {
          auto& cell = table[cmds[i].kind][key];
          cell.second++;
          cell.first += ok;
          auto& sum = table["all"][key];
          sum.second++;
          sum.first += ok;
        }
        if (!ok)
          missed.push_back("    " + cmds[i].kind + " (" + voiceOf[i] + "): said \"" + cmds[i].said +
                           "\" heard \"" + written + "\"" +
                           (heard.ok() && !heard->Hint.empty() ? " (hint \"" + heard->Hint + "\")"
                                                                : "") +
                           (heard.ok() ? "" : " error: " + heard.error().message()));
      }
      std::this_thread::sleep_for(opt.Idle + std::chrono::seconds(2));
      malloc_trim(0);
      const long after = AnonKB();
      std::printf("  %s:%s\n", build.c_str(),
                  build == "new" ? "" : " 750 names whole, the last game and favorites first");
      std::printf("    %-7s", "");
      for (const auto& vn : voices) std::printf(" %9s", vn.c_str());
      std::printf(" %9s\n", "all");
      for (const char* kind : {"beyond", "within", "absent", "deck", "all"}) {
        if (!table.contains(kind)) continue;
        std::printf("    %-7s", kind);
        for (const auto& vn : voices) {
          const auto& c = table[kind][vn];
          std::printf(" %4d/%-4d", c.first, c.second);
        }
        const auto& c = table[kind]["all"];
        std::printf(" %4d/%-4d %5.1f %%\n", c.first, c.second,
                    c.second ? 100.0 * c.first / c.second : 0.0);
      }
      std::printf("    end of audio -> command text: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
                  Percentile(ms, 0.5), Percentile(ms, 0.95), Percentile(ms, 1.0));
      std::printf("    anonymous memory: idle %ld KiB (%+ld for the grammar%s), peak %+ld KiB,"
                  " after the idle drop %+ld KiB\n",
                  idle, idle - before, build == "new" ? " and index" : "", peak - idle,
                  after - idle);
      if (index)
        std::printf(
            "    index: %zu names, %zu KiB; built in %.0f ms, again from its file %.0f ms\n",
                    index->size(), index->Bytes() / 1024, coldMs, warmMs);
      if (misses)
        for (const auto& m : missed) std::printf("%s\n", m.c_str());
    }
  }
  fs::remove_all(tmp);
  return 0;
}
