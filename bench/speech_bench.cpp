// Voice recognised on the PC, end to end on this machine: spoken commands
// made by espeak-ng in three voices with pink noise mixed in, recognised
// against the grammar of the default deck and a generated library of 500
// names, then parsed and resolved as the voice endpoint does it.
//
// The commands are drawn from what a user of that deck and library can say:
// the deck's labels (bare or after "open"), its page, the parser's phrases,
// volume levels and steps, and library names after a verb, some with the
// platform they are on. The grammar is built from the deck and the library
// only, as the program builds it; the sentences drawn here never reach it.
//
// Reports how many reached the right action or page, by voice and by kind
// of command; the time from the end of the audio to the resolved action
// (recognition, parsing, resolution, the grammar being kept between
// requests as the voice endpoint keeps it; the page's own wait for the
// end of speech is stated beside it); and the process's anonymous memory
// before the first use and after the model was dropped.
// VELTRANO_SPEECH_IDLE shortens the idle time for the last figure.
//
//   speech_bench [--snr DB] [--count N] [--seed N] [--misses] [--say WORDS]
//                [--voices en-us,en-gb,en-us+f3] [--library 500] [--letters]
//                [--budget 1000] [--words 300]
//
// --seed draws another set of commands and noise (7 unless given), to see
// that a change helps commands it was not tried on. --say tries one
// sentence in every voice instead and shows what was heard where it missed.
// --library sets the number of generated library names (the goal's 500).
// --budget and --words set how many library names the grammar holds whole
// and how many words of the others it holds (speech::Budget's defaults
// unless given); "library" commands name a game held whole, "libwords" one
// reached through those words.
// --letters pronounces the names missing from the dictionary from their
// letters, as the Windows build (which has no espeak-ng) does.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/game_names.h"
#include "internal/config/config.h"
#include "internal/platform/launch/spawn_posix.h"
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/pronounce.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/words.h"
#include "internal/voice/parse.h"
#include "internal/voice/resolve.h"

namespace {

using veltrano::actions::Action;
using veltrano::fuzzy::Item;
namespace speech = veltrano::speech;
namespace voice = veltrano::voice;
using Clock = std::chrono::steady_clock;

// A library's platforms as importers name them, with the words a user says
// for each (the parser's platform words).
struct platformNames {
  const char* name;
  std::vector<const char*> said;
  int share;  // in tenths of the library
};
const std::vector<platformNames>& Platforms() {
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
speech::Vocabulary VocabularyOf(const benchCatalog& cat, const speech::Budget& budget) {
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
  std::string kind;  // deck, page, phrase, volume, library
  std::string said;  // what the voice says
  Action want;       // what must run
  std::string page;  // or the page that must show
};

std::string Join(const std::vector<std::string>& w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

std::string Say(std::string_view written) { return Join(speech::SpokenWords(written)); }

bool Same(const Action& a, const Action& b) {
  return a.Type == b.Type && a.Target == b.Target && a.Value == b.Value;
}

std::vector<command> Commands(const benchCatalog& cat, int count, unsigned seed,
                              const std::set<std::string>& whole) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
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
    if (it.Name.starts_with("Vol ") || sounds[Say(it.Name)] > 1) continue;
    (it.Kind == "button" ? buttons : games).push_back(&it);
  }
  for (const Item* g : games) (whole.contains(g->Name) ? wholeGames : otherGames).push_back(g);
  const int deck = count / 5, pages = count / 20, phrases = count / 5, volume = count * 3 / 20;

  for (int i = 0; i < deck; ++i) {
    const Item& b = *buttons[static_cast<std::size_t>(i) % buttons.size()];
    out.push_back({"deck", (i % 2 ? "open " : "") + Say(b.Name), *cat.ActionFor(b.ID), ""});
  }

  const std::vector<std::string> pageSentences = {"go to the {} page", "show the {} tab",
                                                  "switch to page {}", "open the {} page"};
  for (int i = 0; i < pages; ++i) {
    const Item& p = cat.pages_[pick(cat.pages_.size())];
    std::string s = pageSentences[static_cast<std::size_t>(i) % pageSentences.size()];
    s.replace(s.find("{}"), 2, Say(p.Name));
    out.push_back({"page", s, {}, p.ID});
  }

  std::vector<voice::Phrase> acts;
  for (const auto& p : voice::Phrases())
    if (p.Kind == "action") acts.push_back(p);
  for (int i = 0; i < phrases; ++i) {
    const auto& p = acts[pick(acts.size())];
    out.push_back({"phrase", std::string(p.Text), voice::Parse(p.Text).Action, ""});
  }

  // Levels as people set them, and steps up and down.
  const std::vector<std::string> levels = {"volume {}", "set the volume to {}",
                                           "volume {} percent"};
  const std::vector<std::string> steps = {"turn it up by {}", "turn it down by {}"};
  std::uniform_int_distribution<int> level(0, 100), step(1, 30);
  for (int i = 0; i < volume; ++i) {
    const bool isStep = i % 3 == 2;
    const int n = isStep ? step(rng) : level(rng);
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

// Pink noise (Paul Kellet's filter over white noise), unit variance-ish.
std::vector<double> PinkNoise(std::size_t n, std::mt19937& rng) {
  std::normal_distribution<double> white(0, 1);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  std::vector<double> out(n);
  for (auto& v : out) {
    const double w = white(rng);
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    b6 = w * 0.115926;
  }
  return out;
}

double RMS(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// The words in a voice at 16 kHz, with the silence a phone keeps around
// them (300 ms before, 150 ms after) and pink noise at `snr` dB over all.
std::vector<std::int16_t> Speak(const std::string& text, const std::string& voiceName, double snr,
                                const std::filesystem::path& tmp, std::mt19937& rng) {
  const std::string file = (tmp / "say.wav").string();
  auto run = veltrano::platform::runBrief({"espeak-ng", "-v", voiceName, "-w", file, "--", text},
                                          std::chrono::seconds(20), true);
  if (!run.ok() || run->exit.code != 0) return {};
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto pcm = speech::WAVAt16k(ss.str());
  if (!pcm.ok()) return {};
  // espeak-ng leaves some silence of its own at both ends; trim it to 20 ms.
  std::size_t a = 0, b = pcm->size();
  while (a < b && std::abs((*pcm)[a]) < 200) ++a;
  while (b > a && std::abs((*pcm)[b - 1]) < 200) --b;
  std::vector<double> speechPart((*pcm).begin() + static_cast<long>(a),
                                 (*pcm).begin() + static_cast<long>(b));
  std::vector<double> clip(speech::kSampleRate * 3 / 10, 0.0);
  clip.insert(clip.end(), speechPart.begin(), speechPart.end());
  clip.resize(clip.size() + speech::kSampleRate * 15 / 100, 0.0);
  auto noise = PinkNoise(clip.size(), rng);
  const double gain = RMS(speechPart) / std::pow(10.0, snr / 20.0) / RMS(noise);
  std::vector<std::int16_t> out(clip.size());
  for (std::size_t i = 0; i < clip.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(clip[i] + noise[i] * gain, -32768.0, 32767.0));
  return out;
}

long AnonKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("RssAnon:")) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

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

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  double snr = 15;
  int count = 300;
  unsigned seed = 7;
  int library = 500;
  bool allMisses = false;
  bool letters = false;
  speech::Budget budget;
  std::string say;
  std::vector<std::string> voices = {"en-us", "en-gb", "en-us+f3"};
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--misses") allMisses = true;
    if (k == "--letters") letters = true;
    if (i + 1 >= argc) continue;
    if (k == "--snr")
      snr = std::atof(argv[++i]);
    else if (k == "--count")
      count = std::atoi(argv[++i]);
    else if (k == "--seed")
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (k == "--library")
      library = std::max(1, std::atoi(argv[++i]));
    else if (k == "--budget")
      budget.Names = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
    else if (k == "--words")
      budget.Words = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
    else if (k == "--say")
      say = argv[++i];
    else if (k == "--voices")
      voices = Split(argv[++i], ',');
  }
  if (voices.empty()) {
    std::fprintf(stderr, "speech_bench: --voices needs at least one espeak-ng voice\n");
    return 2;
  }
  speech::Options opt = speech::DefaultOptions("");
  // Waiting out the program's three minutes would only slow the bench down.
  if (std::getenv("VELTRANO_SPEECH_IDLE") == nullptr) opt.Idle = std::chrono::seconds(5);
  if (!std::filesystem::exists(opt.ModelDir) || opt.Espeak.empty()) {
    std::fprintf(stderr,
                 "speech_bench: needs pocketsphinx-en-us and espeak-ng (scripts/bootstrap)\n");
    return 2;
  }
  // The bench still speaks with espeak-ng; only the recognizer goes without.
  if (letters) opt.Espeak.clear();
  const auto tmp =
      std::filesystem::temp_directory_path() / ("speech_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);

  benchCatalog cat(library);
  // The vocabulary and the grammar, once per change of the catalog as the
  // voice endpoint keeps them.
  const auto v0 = Clock::now();
  const speech::Vocabulary vocabulary = VocabularyOf(cat, budget);
  const auto v1 = Clock::now();
  const speech::Grammar g = speech::BuildGrammar(vocabulary);
  const auto v2 = Clock::now();
  const double vocabMs = std::chrono::duration<double, std::milli>(v1 - v0).count();
  const double grammarBuildMs = std::chrono::duration<double, std::milli>(v2 - v1).count();
  const std::set<std::string> whole(vocabulary.Library.begin(), vocabulary.Library.end());
  auto commands = Commands(cat, count, seed, whole);
  if (!say.empty()) {
    // One sentence in every voice, against what the same words typed do.
    const auto typed = voice::Resolve(cat, voice::Parse(speech::DigitsForNumbers(say)));
    commands.assign(voices.size(), {"said", say, typed.Action.value_or(Action{}), typed.PageID});
    count = static_cast<int>(commands.size());
    allMisses = true;
  }
  std::mt19937 rng(seed + 4);

  // Audio first, so that the memory figures see only the recognizer.
  std::vector<std::vector<std::int16_t>> audio;
  for (std::size_t i = 0; i < commands.size(); ++i)
    audio.push_back(Speak(commands[i].said, voices[i % voices.size()], snr, tmp, rng));
  std::filesystem::remove_all(tmp);

  auto rec = speech::NewRecognizer(opt);
  malloc_trim(0);
  const long idleKB = AnonKB();

  int right = 0;
  std::vector<double> ms, recognizeMs;
  double firstMs = 0;
  long peakKB = 0;
  std::map<std::string, std::pair<int, int>> byVoice, byKind;
  std::map<std::pair<std::string, std::string>, std::pair<int, int>> byBoth;
  std::vector<std::string> misses;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const command& c = commands[i];
    const std::string& voiceName = voices[i % voices.size()];
    const auto t0 = Clock::now();
    auto heard = rec->Recognize(g, audio[i]);
    const auto recognized = Clock::now();
    const std::string written = heard.ok() ? g.Written(heard->Words) : "";
    const auto res = voice::Resolve(cat, voice::Parse(written));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i == 0) {
      firstMs = took;
    } else {
      ms.push_back(took);
      recognizeMs.push_back(std::chrono::duration<double, std::milli>(recognized - t0).count());
    }
    peakKB = std::max(peakKB, AnonKB());
    const bool ok = res.OK && (c.page.empty() ? res.Action && Same(*res.Action, c.want)
                                              : !res.Action && res.PageID == c.page);
    for (auto* t : {&byVoice[voiceName], &byKind[c.kind], &byBoth[{c.kind, voiceName}]}) {
      t->second++;
      if (ok) t->first++;
    }
    if (ok) {
      ++right;
    } else {
      misses.push_back("  " + c.kind + ": said \"" + c.said + "\" (" + voiceName + ") heard \"" +
                       written + "\"" + (heard.ok() ? "" : " error: " + heard.error().message()));
    }
  }

  const auto wait = opt.Idle + std::chrono::seconds(2);
  std::this_thread::sleep_for(wait);
  const long afterKB = AnonKB();

  // The generated names share a few dozen words; a real library of 1,000
  // names brings hundreds that the dictionary lacks, all pronounced at the
  // first use. Made-up words, side by side: one espeak-ng run per word and
  // runs of many.
  double wordByWordMs = 0, batchedMs = 0;
  constexpr int kMadeUp = 300;
  if (!letters) {
    std::mt19937 wr(11);
    const std::string consonants = "bdfgklmnprstvz", vowels = "aeiou";
    std::vector<std::string> made;
    for (int i = 0; i < kMadeUp; ++i) {
      std::string w;
      for (int k = 0; k < 3; ++k) {
        w += consonants[wr() % consonants.size()];
        w += vowels[wr() % vowels.size()];
      }
      made.push_back(w + "x");
    }
    const std::string espeak = speech::DefaultOptions("").Espeak;
    speech::IPAFunc one = [&](std::string_view w) { return speech::EspeakIPA(espeak, w); };
    speech::IPAsFunc many = [&](const std::vector<std::string>& w) {
      return speech::EspeakIPAs(espeak, w);
    };
    auto p0 = Clock::now();
    (void)speech::Pronounce(made, opt.DictPath, one);
    auto p1 = Clock::now();
    (void)speech::Pronounce(made, opt.DictPath, one, many);
    auto p2 = Clock::now();
    wordByWordMs = std::chrono::duration<double, std::milli>(p1 - p0).count();
    batchedMs = std::chrono::duration<double, std::milli>(p2 - p1).count();
  }

  std::string voiceList;
  for (const auto& v : voices) voiceList += (voiceList.empty() ? "" : ", ") + v;
  std::printf(
      "voice on the PC: %d spoken commands (seed %u), voices %s, pink noise at %.0f dB SNR\n",
      count, seed, voiceList.c_str(), snr);
  std::printf(
      "  library: %d generated names on 6 platforms; deck: the default deck (its 10 buttons"
      " with distinct names, its page)\n",
      library);
  std::printf("  accuracy: %d/%d = %.1f %% (goal >= 95 %%)\n", right, count, 100.0 * right / count);
  std::printf("    %-8s", "");
  for (const auto& v : voices) std::printf(" %9s", v.c_str());
  std::printf(" %9s\n", "all");
  for (const auto& [kind, t] : byKind) {
    std::printf("    %-8s", kind.c_str());
    for (const auto& v : voices) {
      const auto& b = byBoth[{kind, v}];
      std::printf(" %4d/%-4d", b.first, b.second);
    }
    std::printf(" %4d/%-4d\n", t.first, t.second);
  }
  std::printf("    %-8s", "all");
  for (const auto& v : voices) std::printf(" %4d/%-4d", byVoice[v].first, byVoice[v].second);
  std::printf(" %4d/%-4d\n", right, count);
  std::printf(
      "  end of audio -> resolved action: p50 %.0f ms, p90 %.0f ms, p95 %.0f ms, p99 %.0f ms,"
      " max %.0f ms (goal < 300 ms)\n",
      Percentile(ms, 0.5), Percentile(ms, 0.9), Percentile(ms, 0.95), Percentile(ms, 0.99),
      Percentile(ms, 1.0));
  // The bench's catalog searches its items plainly; the program's library
  // has an index for that (bench/big_library), so at 100,000 names the
  // resolution here is slower than the program's.
  std::printf("    of which recognition: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
              Percentile(recognizeMs, 0.5), Percentile(recognizeMs, 0.95),
              Percentile(recognizeMs, 1.0));
  std::printf(
      "  grammar: %zu library names whole, %zu words for the others (budget %zu and %zu),"
      " %zu words in all\n",
      vocabulary.Library.size(), vocabulary.LibraryWords.size(), budget.Names, budget.Words,
      g.Words().size());
  std::printf(
      "    once per change of the catalog: vocabulary %.0f ms, grammar %.0f ms; first command"
      " (model, pronunciations, grammar, recognition) %.0f ms\n",
      vocabMs, grammarBuildMs, firstMs);
  if (!letters)
    std::printf(
        "    pronouncing %d made-up words: word by word %.0f ms, in runs of 200 %.0f ms"
        " (%.1fx)\n",
        kMadeUp, wordByWordMs, batchedMs, batchedMs > 0 ? wordByWordMs / batchedMs : 0.0);
  std::printf("    the phone adds its end-of-speech wait (450 ms of quiet) and the upload\n");
  std::printf(
      "  anonymous memory: idle %ld KiB, peak in use %ld KiB, %.0f s after the last use %ld KiB"
      " (delta %+ld KiB; goal within 2048)\n",
      idleKB, peakKB, std::chrono::duration<double>(wait).count(), afterKB, afterKB - idleKB);
  std::printf("    idle drop after %.0f s (VELTRANO_SPEECH_IDLE; the program's default is 180 s)\n",
              std::chrono::duration<double>(opt.Idle).count());
  if (!misses.empty()) {
    const std::size_t shown = allMisses ? misses.size() : std::min<std::size_t>(misses.size(), 20);
    std::printf("  misses (%zu of %zu):\n", shown, misses.size());
    for (std::size_t i = 0; i < shown; ++i) std::printf("%s\n", misses[i].c_str());
  }
  return 0;
}
