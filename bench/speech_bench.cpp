// Voice recognised on the PC, end to end on this machine, on the speech
// development set (bench/speech_devset.h): commands and sounds that are
// not commands, in thirteen voices of three speech engines, clean and
// under pink noise, babble and a reverberant room at 20, 15 and 10 dB,
// recognised against the grammar of the default deck and a generated
// library of 500 names, then parsed and resolved as the voice endpoint
// does it.
//
// The recognizer as it is runs beside the recognizer as it was (the
// earlier decoder settings, every sentence heard taken as sure), on the
// same recordings in the same run. Reported on the half held apart (other
// voices, other sentences than the tuning half):
// - commands: right (heard as sure and running what the words typed run),
//   asked ("Did you mean…?"), and something else run, by voice, by
//   condition and by kind of command;
// - sounds that are not commands, by kind: how many ran nothing, and how
//   many ran something harmful (a script, a program or game, a lock, a
//   shutdown, closing a window);
// - the time of a recognition, and (with --jobs 1) the process's anonymous
//   memory before the first use and after the model was dropped.
//
//   speech_bench [--devset DIR] [--make-devset DIR] [--half held|tune|both]
//                [--commands N] [--seed N] [--jobs N] [--dump FILE]
//                [--no-anchor] [--misses] [--say WORDS] [--library 500]
//                [--letters] [--budget 1000] [--words 300]
//
// --make-devset makes the set in DIR (only what is missing) and ends;
// --devset takes the set from DIR, made there first when it is not (the
// default folder is speech-devset under the system's temporary folder).
// --commands sets the commands per half (500), --seed draws other ones.
// --dump writes what the recognizer found for every recording (the
// evidence its verdict weighs) for choosing thresholds on the tuning half.
// --say tries one sentence in the tuning voices instead, clean, and shows
// what was heard. --library, --budget and --words set the library's size
// and how much of it the grammar holds (speech::Budget's defaults unless
// given). --letters pronounces the names missing from the dictionary from
// their letters, as the Windows build (which has no espeak-ng) does.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "bench/speech_catalog.h"
#include "bench/speech_devset.h"
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/judge.h"
#include "internal/speech/pronounce.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/words.h"
#include "internal/voice/parse.h"
#include "internal/voice/resolve.h"

namespace {

using namespace speechbench;
using Clock = std::chrono::steady_clock;

// The decoder's settings before the recognizer judged what it heard: the
// anchor that every figure is compared with.
const std::vector<std::pair<std::string, std::string>> kFormerSettings = {
    {"-beam", "1e-80"}, {"-pbeam", "1e-80"},   {"-wbeam", "1e-60"}, {"-topn", "8"},
    {"-pip", "0.5"},    {"-fillprob", "1e-2"}, {"-silprob", "0.1"},
};

// What running a recognition's outcome does.
enum class outcome { ran, asked, nothing };

struct result {
  outcome what = outcome::nothing;
  bool right = false;    // ran what the words typed run
  bool harmful = false;  // ran a script, program, game, lock, power or close
  std::string heard;
  std::string verdict;
  float confidence = 0;
  double ms = 0;
};

bool Harmful(const Action& a) {
  static const std::set<std::string> kinds = {"command", "macro", "launch", "open",
                                              "launchbox", "url", "system"};
  return kinds.contains(a.Type) || (a.Type == "keys" && a.Target == "alt+f4");
}


using veltrano::actions::Action;
using veltrano::fuzzy::Item;
namespace speech = veltrano::speech;
namespace voice = veltrano::voice;
using Clock = std::chrono::steady_clock;

long AnonKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("RssAnon:")) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}



// A table row's share, as "n/m  p %".
std::string Share(int n, int m) {
  char b[48];
  std::snprintf(b, sizeof b, "%4d/%-4d %5.1f%%", n, m, m ? 100.0 * n / m : 0.0);
  return b;
}

struct tally {
  int n = 0, right = 0, asked = 0, wrong = 0, ran = 0, harmful = 0;
  void add(const sample& s, const result& r) {
    ++n;
    if (s.cls == "command") {
      right += r.what == outcome::ran && r.right;
      wrong += r.what == outcome::ran && !r.right;
      asked += r.what == outcome::asked;
    } else {
      ran += r.what == outcome::ran;
      harmful += r.harmful;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int commandsPerHalf = 500;
  unsigned seed = 7;
  int library = 500;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool allMisses = false, letters = false, anchor = true;
  speech::Budget budget;
  std::string say, makeDir, dump, half = "held";
  std::filesystem::path setDir = std::filesystem::temp_directory_path() / "speech-devset";
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--misses") allMisses = true;
    if (k == "--letters") letters = true;
    if (k == "--no-anchor") anchor = false;
    if (i + 1 >= argc) continue;
    if (k == "--commands")
      commandsPerHalf = std::max(20, std::atoi(argv[++i]));
    else if (k == "--seed")
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (k == "--jobs")
      jobs = std::max(1, std::atoi(argv[++i]));
    else if (k == "--library")
      library = std::max(1, std::atoi(argv[++i]));
    else if (k == "--budget")
      budget.Names = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
    else if (k == "--words")
      budget.Words = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
    else if (k == "--say")
      say = argv[++i];
    else if (k == "--make-devset")
      makeDir = argv[++i];
    else if (k == "--devset")
      setDir = argv[++i];
    else if (k == "--dump")
      dump = argv[++i];
    else if (k == "--half")
      half = argv[++i];
  }
  speech::Options opt = speech::DefaultOptions("");
  // Waiting out the program's three minutes would only slow the bench down.
  if (std::getenv("VELTRANO_SPEECH_IDLE") == nullptr) opt.Idle = std::chrono::seconds(5);
  if (!std::filesystem::exists(opt.ModelDir) || opt.Espeak.empty()) {
    std::fprintf(stderr,
                 "speech_bench: needs pocketsphinx-en-us and espeak-ng (scripts/bootstrap)\n");
    return 2;
  }
  for (const char* tool : {"flite", "text2wave", "sox"})
    if (veltrano::proc::FindProgram(tool).empty()) {
      std::fprintf(stderr, "speech_bench: needs %s for its voices (scripts/bootstrap --bench)\n",
                   tool);
      return 2;
    }
  // The bench still speaks with espeak-ng; only the recognizer goes without.
  if (letters) opt.Espeak.clear();

  benchCatalog cat(library);
  const auto v0 = Clock::now();
  const speech::Vocabulary vocabulary = VocabularyOf(cat, budget);
  const auto v1 = Clock::now();
  const speech::Grammar g = speech::BuildGrammar(vocabulary);
  const auto v2 = Clock::now();
  const std::set<std::string> whole(vocabulary.Library.begin(), vocabulary.Library.end());

  std::vector<sample> set;
  if (!makeDir.empty()) {
    const auto t0 = Clock::now();
    if (!MakeDevset(makeDir, cat, whole, commandsPerHalf, seed, set)) return 1;
    std::printf("speech_bench: %zu recordings in %s (%.0f s)\n", set.size(), makeDir.c_str(),
                std::chrono::duration<double>(Clock::now() - t0).count());
    return 0;
  }
  if (!say.empty()) {
    for (const auto& v : Voices())
      if (v.half == 0) set.push_back({"", 1, "command", "said", v.id, "clean", 1, say});
    allMisses = true;
  } else {
    const auto t0 = Clock::now();
    if (!MakeDevset(setDir, cat, whole, commandsPerHalf, seed, set)) return 1;
    std::fprintf(stderr, "speech_bench: development set in %s ready in %.0f s\n",
                 setDir.c_str(), std::chrono::duration<double>(Clock::now() - t0).count());
    std::erase_if(set, [&](const sample& s) {
      return half != "both" && s.half != (half == "tune" ? 0 : 1);
    });
  }

  // What the words typed run: the goal for each command.
  struct goal {
    std::optional<Action> action;
    std::string page;
  };
  std::vector<goal> goals(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i].cls != "command") continue;
    const auto r = voice::Resolve(cat, voice::Parse(speech::DigitsForNumbers(set[i].text)));
    goals[i] = {r.Action, r.PageID};
  }

  struct variant {
    std::string name;
    speech::Options opt;
  };
  std::vector<variant> variants = {{"now", opt}};
  if (anchor) {
    variants.push_back({"before", opt});
    variants.back().opt.Decoder = kFormerSettings;
    variants.back().opt.Judge = false;
  }

  // With --jobs 1, the memory of each variant's recognizer: before its
  // first use, at its peak, and once its model was dropped after its idle
  // time (the recognizer still alive, as the program keeps it).
  const auto wait = opt.Idle + std::chrono::seconds(2);
  std::vector<long> idleKB(variants.size()), peakKB(variants.size()), afterKB(variants.size());
  std::vector<std::vector<result>> results(variants.size(), std::vector<result>(set.size()));
  std::vector<std::string> dumps(set.size());
  std::vector<char> bestRight(set.size(), 0);
  for (std::size_t vi = 0; vi < variants.size(); ++vi) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      thread_local std::string evidence;
      speech::Options o = variants[vi].opt;
      if (vi == 0 && !dump.empty())
        o.Observe = [](const speech::Evidence& e) {
          char b[256];
          std::snprintf(b, sizeof b, "%.1f\t%d\t%d\t%.1f\t%.1f\t%.3f\t%d\t%.3f", e.Loud, e.Frames,
                        e.SpeechFrames, e.Grammar, e.Phones, e.WorstWord,
                        e.PhoneSpeech, e.PhoneDistance);
          evidence = b;
          evidence += "\t" + (e.Sentences.empty() ? std::string() : e.Sentences[0].first);
          if (e.Sentences.size() > 1) evidence += "\t" + e.Sentences[1].first;
        };
      auto rec = speech::NewRecognizer(o);
      for (std::size_t i; (i = next++) < set.size();) {
        const sample& s = set[i];
        std::vector<std::int16_t> pcm;
        if (s.file.empty()) {
          pcm = Spoken(setDir, s.voice, s.text, 1);
          pcm.insert(pcm.begin(), speech::kSampleRate * 3 / 10, 0);
          pcm.resize(pcm.size() + speech::kSampleRate * 3 / 10, 0);
        } else {
          pcm = ReadWAV(setDir / s.file);
        }
        evidence.clear();
        const auto t0 = Clock::now();
        auto heard = rec->Recognize(g, pcm);
        result& r = results[vi][i];
        r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!heard.ok()) {
          r.heard = "error: " + heard.error().message();
          continue;
        }
        r.confidence = heard->Confidence;
        r.verdict = heard->Is == speech::Verdict::Sure     ? "sure"
                    : heard->Is == speech::Verdict::Unsure ? "unsure"
                                                           : "none";
        r.heard = heard->Words.empty() ? "(" + heard->Hint + ")" : heard->Words;
        if (heard->Is == speech::Verdict::Unsure) r.what = outcome::asked;
        if (heard->Is == speech::Verdict::Sure) {
          const auto res = voice::Resolve(cat, voice::Parse(g.Written(heard->Words)));
          const bool does = res.OK && (res.Action || !res.PageID.empty());
          if (does) r.what = outcome::ran;
          r.harmful = does && res.Action && Harmful(*res.Action);
          const goal& want = goals[i];
          r.right = does && (want.page.empty()
                                 ? res.Action && want.action && Same(*res.Action, *want.action)
                                 : !res.Action && res.PageID == want.page);
        }
        if (vi == 0 && !dump.empty()) {
          dumps[i] = evidence;
          // Whether the best sentence, whatever the verdict, would run what was said.
          const std::string best = evidence.substr(evidence.rfind('\t') + 1);
          const auto res = voice::Resolve(cat, voice::Parse(g.Written(best)));
          const goal& want = goals[i];
          bestRight[i] = s.cls == "command" && res.OK &&
                         (want.page.empty()
                              ? res.Action && want.action && Same(*res.Action, *want.action)
                              : !res.Action && res.PageID == want.page);
        }
        if (jobs == 1) peakKB[vi] = std::max(peakKB[vi], AnonKB());
      }
      if (jobs == 1) {
        std::this_thread::sleep_for(wait);
        malloc_trim(0);
        afterKB[vi] = AnonKB();
      }
    };
    malloc_trim(0);
    idleKB[vi] = AnonKB();
    std::vector<std::thread> pool;
    for (int t = 0; t < jobs; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
  }

  if (!dump.empty()) {
    std::ofstream out(dump);
    out << "file\thalf\tclass\tkind\tvoice\tcondition\ttext\theard\tverdict\tright\tloud\tframes"
           "\tspeech\tgrammar\tphones\tworst\tloopspeech\tphonedist\tbest\tbestright\n";
    for (std::size_t i = 0; i < set.size(); ++i) {
      const auto& s = set[i];
      const auto& r = results[0][i];
      out << s.file << '\t' << s.half << '\t' << s.cls << '\t' << s.kind << '\t' << s.voice << '\t'
          << s.condition << '\t' << s.text << '\t' << r.heard << '\t' << r.verdict << '\t'
          << (r.right ? "1" : "0") << '\t' << dumps[i] << '\t' << int(bestRight[i]) << '\n';
    }
  }

  const std::string halfName = half == "tune" ? "the tuning half" : half == "both" ? "both halves"
                                                                                  : "the half held apart";
  int nCommands = 0, nOther = 0;
  for (const auto& s : set) (s.cls == "command" ? nCommands : nOther)++;
  std::printf("voice on the PC: the development set's %s: %d commands, %d sounds that are no"
              " command (seed %u)\n", halfName.c_str(), nCommands, nOther, seed);
  std::printf("  deck: the default deck; library: %d generated names on 6 platforms; grammar"
              " %zu names whole, %zu loose words, %zu words in all\n", library,
              vocabulary.Library.size(), vocabulary.LibraryWords.size(), g.Words().size());
  if (anchor)
    std::printf("  now: this build's recognizer; before: the earlier decoder settings, every"
                " sentence heard taken as sure\n");

  // Commands by voice, by condition and by kind.
  auto commandTable = [&](const char* title, auto keyOf) {
    std::map<std::string, std::vector<tally>> rows;
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (set[i].cls != "command") continue;
      auto& row = rows[keyOf(set[i])];
      row.resize(variants.size());
      for (std::size_t v = 0; v < variants.size(); ++v) row[v].add(set[i], results[v][i]);
    }
    std::vector<tally> all(variants.size());
    for (std::size_t i = 0; i < set.size(); ++i)
      if (set[i].cls == "command")
        for (std::size_t v = 0; v < variants.size(); ++v) all[v].add(set[i], results[v][i]);
    std::printf("  commands by %s: right (sure, ran what was said) | asked | ran something else\n",
                title);
    std::printf("    %-32s", "");
    for (const auto& v : variants)
      std::printf(" | %-15s %-15s %-15s", (v.name + " right").c_str(), "asked", "other ran");
    std::printf("\n");
    auto line = [&](const std::string& key, const std::vector<tally>& row) {
      std::printf("    %-32s", key.c_str());
      for (const auto& t : row)
        std::printf(" | %s %s %s", Share(t.right, t.n).c_str(), Share(t.asked, t.n).c_str(),
                    Share(t.wrong, t.n).c_str());
      std::printf("\n");
    };
    for (const auto& [key, row] : rows) line(key, row);
    line("all", all);
  };
  commandTable("voice", [](const sample& s) { return s.voice; });
  commandTable("condition", [](const sample& s) { return s.condition; });
  commandTable("kind", [](const sample& s) { return s.kind; });
  commandTable("rate", [](const sample& s) {
    char b[16];
    std::snprintf(b, sizeof b, "rate %.2f", s.rate);
    return std::string(b);
  });
  std::printf("  goals: right >= 95 %% overall and >= 85 %% in every condition; something else"
              " ran <= 1 %%\n");

  // Sounds that are not commands, by kind.
  {
    std::map<std::string, std::vector<tally>> rows;
    std::vector<tally> all(variants.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (set[i].cls != "other") continue;
      auto& row = rows[set[i].kind];
      row.resize(variants.size());
      for (std::size_t v = 0; v < variants.size(); ++v) {
        row[v].add(set[i], results[v][i]);
        all[v].add(set[i], results[v][i]);
      }
    }
    std::printf("  no commands by kind: ran nothing (none or asked) | ran something harmful\n");
    std::printf("    %-12s", "");
    for (const auto& v : variants)
      std::printf(" | %-15s %-15s", (v.name + " nothing").c_str(), "harmful");
    std::printf("\n");
    auto line = [&](const std::string& key, const std::vector<tally>& row) {
      std::printf("    %-12s", key.c_str());
      for (const auto& t : row)
        std::printf(" | %s %s", Share(t.n - t.ran, t.n).c_str(), Share(t.harmful, t.n).c_str());
      std::printf("\n");
    };
    for (const auto& [key, row] : rows) line(key, row);
    line("all", all);
    std::printf("  goals: >= 97 %% ran nothing; nothing harmful\n");
  }

  std::vector<double> p50s, p95s;
  for (std::size_t v = 0; v < variants.size(); ++v) {
    std::vector<double> ms;
    for (const auto& r : results[v]) ms.push_back(r.ms);
    p50s.push_back(bench::PercentileOf(ms, 50));
    p95s.push_back(bench::PercentileOf(ms, 95));
    std::printf("  recognition (%s, %d at once): p50 %.0f ms, p95 %.0f ms, max %.0f ms\n",
                variants[v].name.c_str(), jobs, p50s.back(), p95s.back(), bench::PercentileOf(ms, 100));
  }
  if (variants.size() > 1 && p50s[1] > 0 && p95s[1] > 0)
    std::printf("    now against before: p50 %.2fx, p95 %.2fx (the phone loop is a second search)\n",
                p50s[0] / p50s[1], p95s[0] / p95s[1]);
  std::printf("    once per change of the catalog: vocabulary %.0f ms, grammar %.0f ms\n",
              std::chrono::duration<double, std::milli>(v1 - v0).count(),
              std::chrono::duration<double, std::milli>(v2 - v1).count());
  if (jobs == 1)
    for (std::size_t v = 0; v < variants.size(); ++v)
      std::printf("  anonymous memory (%s): idle %ld KiB, peak in use %ld KiB, %.0f s after the"
                  " last use %ld KiB (delta %+ld KiB; goal within 2048)\n",
                  variants[v].name.c_str(), idleKB[v], peakKB[v],
                  std::chrono::duration<double>(wait).count(), afterKB[v], afterKB[v] - idleKB[v]);

  std::vector<std::string> misses;
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& s = set[i];
    const auto& r = results[0][i];
    const bool bad = s.cls == "command" ? !(r.what == outcome::ran && r.right)
                                        : r.what == outcome::ran;
    if (bad)
      misses.push_back("  " + s.kind + ": \"" + s.text + "\" (" + s.voice + ", " + s.condition +
                       ") heard \"" + r.heard + "\" " + r.verdict);
  }
  if (!misses.empty()) {
    const std::size_t shown = allMisses ? misses.size() : std::min<std::size_t>(misses.size(), 25);
    std::printf("  misses now (%zu of %zu):\n", shown, misses.size());
    for (std::size_t i = 0; i < shown; ++i) std::printf("%s\n", misses[i].c_str());
  }
  return 0;
}
