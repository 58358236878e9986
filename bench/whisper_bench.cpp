// The neural recognizer (whisper.cpp, tiny and base models) beside today's
// pocketsphinx recognizer, in one run, on one development set: commands
// right, wrong and asked by voice, by condition and by kind; what the
// sounds that are no commands made run, by kind; the time from the end of
// the audio to the resolved action; and the process's anonymous memory
// before the first use, at its peak and after the idle drop.
//
// A development set is a folder with "index.tsv" (file, half, class, kind,
// voice, condition, rate, text; tab-separated with a header line) and the
// 16 kHz mono recordings it names. A command is right when the recognized
// sentence, typed, runs what its text typed runs, against the default deck
// and the bench's generated library of 500 games; a sound of class "other"
// must run nothing. Only a Sure verdict runs; Unsure asks first.
//
//   whisper_bench --devset DIR [--engines sphinx,tiny,base] [--half held|tune|all]
//                 [--every N] [--threads N] [--context MS] [--beam N] [--no-prompt]
//                 [--free] [--with-sphinx] [--evidence FILE] [--misses N]
//   whisper_bench --make-mini DIR     a small set of espeak-ng and flite voices
//
// --with-sphinx weighs pocketsphinx's sentence beside Whisper's own
// candidates (the two recognizers at once, on the same cores), with the
// thresholds that take their agreement as evidence, as the program does.
// With --evidence, each candidate's fit and whether it would run the right
// thing (or, for the others, anything) is written too.
// --free takes only the sentence nearest to Whisper's free text, without
// the second decoding held to the grammar.
// An engine is "sphinx" or a Whisper model: a bare name ("tiny", "base",
// "small", "base-q8_0", "small-q5_1") is the file that scripts/whisper-model
// writes for that name, anything else a model file's path.
// --every N takes every Nth command (for a quicker look); the sounds that
// are no commands are taken whole. --evidence writes
// Whisper's evidence for every recording (text, no-speech chance, mean log
// probability, nearest sentence and its distance) for choosing the
// verdict's thresholds on the tuning half. Latency is for the cores the
// bench may use: run it under `taskset -c 0,1` for the two-core figures.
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

#include "bench/percentile.h"
#include "bench/speech_catalog.h"
#include "internal/config/config.h"
#include "internal/proc/spawn_posix.h"
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/whisper.h"
#include "internal/speech/words.h"
#include "internal/voice/parse.h"
#include "internal/voice/resolve.h"

namespace {

using veltrano::actions::Action;
using veltrano::fuzzy::Item;
namespace speech = veltrano::speech;
namespace voice = veltrano::voice;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The speech bench's user: the default deck and 500 generated games on six
// platforms, as bench/speech_bench makes them (the development set's
// commands name these).
using speechbench::benchCatalog;

struct sample {
  std::string file, half, cls, kind, voice, condition, rate, text;
  std::vector<std::int16_t> pcm;
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<std::int16_t> ReadWAV(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto pcm = speech::WAVAt16k(ss.str());
  return pcm.ok() ? *pcm : std::vector<std::int16_t>{};
}

std::vector<sample> ReadSet(const fs::path& dir, const std::string& half, int every) {
  std::ifstream in(dir / "index.tsv");
  std::string line;
  std::getline(in, line);  // the header
  std::vector<sample> out;
  int n = 0;
  while (std::getline(in, line)) {
    auto f = Fields(line);
    if (f.size() < 8) continue;
    sample s{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], {}};
    if (half != "all" && s.half != half) continue;
    if (s.cls == "command" && n++ % every != 0) continue;
    s.pcm = ReadWAV(dir / s.file);
    if (!s.pcm.empty()) out.push_back(std::move(s));
  }
  return out;
}

bool Same(const voice::Resolution& a, const voice::Resolution& b) {
  if (!a.OK || !b.OK) return false;
  if (a.Action.has_value() != b.Action.has_value()) return false;
  if (a.Action)
    return a.Action->Type == b.Action->Type && a.Action->Target == b.Action->Target &&
           a.Action->Value == b.Action->Value;
  return a.PageID == b.PageID;
}

long AnonKB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("RssAnon:")) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}


// Counts of one row of a table.
struct tally {
  int n = 0, right = 0, wrong = 0, asked = 0;  // commands
  int ran = 0;                                 // others
};

struct engineResult {
  std::string name;
  std::map<std::string, tally> byVoice, byCondition, byKind, byOther;
  tally commands, others;
  std::vector<double> ms;
  double firstMs = 0;
  long idleKB = 0, peakKB = 0, afterKB = 0;
  std::vector<std::string> misses;
};

std::string ModelPath(const std::string& engine) {
  // A bare name ("base", "small-q8_0") is a file that scripts/whisper-model writes.
  if (engine.find('/') == std::string::npos && engine.find(".bin") == std::string::npos) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.cache/veltrano-whisper/models/ggml-" + engine +
           ".bin";
  }
  return engine;
}

struct settings {
  int threads = 0, beam = 1, contextMs = 500;
  bool prompt = true;
  bool held = true;
  bool withSphinx = false;
  std::string evidence;
  std::chrono::milliseconds idle{5000};
};

engineResult Run(const std::string& engine, const benchCatalog& cat, const speech::Grammar& g,
                 const std::vector<sample>& set, const settings& st) {
  engineResult r;
  r.name = engine;
  std::unique_ptr<speech::Recognizer> rec;
  std::ofstream evidence;
  speech::WhisperEvidence last;
  if (engine == "sphinx") {
    speech::Options o = speech::DefaultOptions("");
    o.Idle = st.idle;
    rec = speech::NewRecognizer(o);
  } else {
    speech::WhisperOptions o;
    o.Model = ModelPath(engine);
    o.Threads = st.threads;
    o.Beam = st.beam;
    o.Prompt = st.prompt;
    o.Held = st.held;
    if (st.withSphinx) {
      speech::Options so = speech::DefaultOptions("");
      so.Idle = st.idle;
      o.Also = speech::NewRecognizer(so);
    }
    o.Context = std::chrono::milliseconds(st.contextMs);
    o.Idle = st.idle;
    o.Thresholds = speech::ThresholdsFor(o.Model, st.withSphinx);
    o.OnEvidence = [&last](const speech::WhisperEvidence& e) { last = e; };
    rec = speech::NewWhisperRecognizer(o);
    if (!st.evidence.empty()) {
      evidence.open(st.evidence + "." + fs::path(engine).stem().string() + ".tsv");
      evidence << "file\thalf\tclass\tkind\tvoice\tcondition\ttext\theard\tnospeech\tlogprob"
                  "\tnearest\tedits\tletters\tfit\tright\tresolves"
                  "\tfree\tfreefit\tfreeedits\tfreeright\tfreeok"
                  "\theld\theldfit\theldright\theldok"
                  "\talso\talsofit\talsois\talsoconf\talsoright\talsook\n";
    }
  }
  malloc_trim(0);
  r.idleKB = AnonKB();
  for (std::size_t i = 0; i < set.size(); ++i) {
    const sample& s = set[i];
    const auto t0 = Clock::now();
    auto heard = rec->Recognize(g, s.pcm);
    voice::Resolution got;
    if (heard.ok() && heard->Is == speech::Verdict::Sure)
      got = voice::Resolve(cat, voice::Parse(g.Written(heard->Words)));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    (i == 0 ? r.firstMs : r.ms.emplace_back()) = took;
    r.peakKB = std::max(r.peakKB, AnonKB());
    const bool asked = heard.ok() && heard->Is == speech::Verdict::Unsure;
    bool right = false, wrong = false;
    if (s.cls == "command") {
      const auto want = voice::Resolve(cat, voice::Parse(speech::DigitsForNumbers(s.text)));
      right = Same(got, want);
      wrong = got.OK && !right;
      for (auto* t : {&r.commands, &r.byVoice[s.voice], &r.byCondition[s.condition],
                      &r.byKind[s.kind]}) {
        t->n++;
        t->right += right;
        t->wrong += wrong;
        t->asked += asked;
      }
    } else {
      wrong = got.OK;
      for (auto* t : {&r.others, &r.byOther[s.kind]}) {
        t->n++;
        t->ran += wrong;
      }
    }
    if ((s.cls == "command" && !right) || wrong) {
      const char* verdict = !heard.ok()                              ? "error"
                            : heard->Is == speech::Verdict::Sure     ? "sure"
                            : heard->Is == speech::Verdict::Unsure   ? "unsure"
                                                                     : "none";
      r.misses.push_back("  " + s.cls + "/" + s.kind + " " + s.voice + " " + s.condition +
                         ": said \"" + s.text + "\" heard \"" +
                         (heard.ok() ? heard->Words : heard.error().message()) + "\" (" +
                         verdict + (wrong ? ", ran it" : "") + ")" +
                         (engine != "sphinx" ? " whisper wrote \"" + last.Text + "\"" : ""));
    }
    if (evidence.is_open()) {
      // Whether the nearest sentence, were it taken as sure, would run the
      // right thing (commands) or anything (others): what thresholds weigh.
      const auto asIf = voice::Resolve(cat, voice::Parse(g.Written(last.Nearest)));
      bool asIfRight = false;
      if (s.cls == "command")
        asIfRight = Same(asIf, voice::Resolve(cat, voice::Parse(speech::DigitsForNumbers(s.text))));
      std::string text = last.Text;
      std::replace(text.begin(), text.end(), '\t', ' ');
      std::replace(text.begin(), text.end(), '\n', ' ');
      evidence << s.file << '\t' << s.half << '\t' << s.cls << '\t' << s.kind << '\t' << s.voice
               << '\t' << s.condition << '\t' << s.text << '\t' << text << '\t' << last.NoSpeech
               << '\t' << last.LogProb << '\t' << last.Nearest << '\t' << last.Edits << '\t'
               << last.Letters << '\t' << last.Fit << '\t' << asIfRight << '\t' << asIf.OK;
      // Each candidate on its own: whether it would run the right thing,
      // and whether it would run anything.
      auto judged = [&](const std::string& words) {
        const auto r = voice::Resolve(cat, voice::Parse(g.Written(words)));
        const bool rightOne =
            s.cls == "command" && !words.empty() &&
            Same(r, voice::Resolve(cat, voice::Parse(speech::DigitsForNumbers(s.text))));
        return std::pair<bool, bool>{rightOne, !words.empty() && r.OK};
      };
      const auto [fr, fo] = judged(last.Free.Words);
      const auto [hr, ho] = judged(last.Held.Words);
      const auto [ar, ao] = judged(last.Also.Words);
      evidence << '\t' << last.Free.Words << '\t' << last.Free.Fit << '\t' << last.FreeEdits
               << '\t' << fr << '\t' << fo << '\t' << last.Held.Words << '\t' << last.Held.Fit
               << '\t' << hr << '\t' << ho << '\t' << last.Also.Words << '\t' << last.Also.Fit
               << '\t' << static_cast<int>(last.AlsoIs) << '\t' << last.AlsoConfidence << '\t'
               << ar << '\t' << ao << '\n';
    }
  }
  std::this_thread::sleep_for(st.idle + std::chrono::seconds(2));
  r.afterKB = AnonKB();
  return r;
}

std::string Pct(int a, int n) {
  if (n == 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", 100.0 * a / n);
  return b;
}

void Table(const char* title, const std::vector<engineResult>& rs,
           std::map<std::string, tally> engineResult::*rows, bool commands) {
  std::set<std::string> keys;
  for (const auto& r : rs)
    for (const auto& [k, t] : r.*rows) keys.insert(k);
  std::printf("\n%s (%s)\n  %-28s %5s", title,
              commands ? "right % / wrong ran % / asked %" : "ran nothing %", "", "n");
  for (const auto& r : rs) std::printf(" %22s", fs::path(r.name).stem().c_str());
  std::printf("\n");
  for (const auto& k : keys) {
    int n = 0;
    for (const auto& r : rs)
      if (auto it = (r.*rows).find(k); it != (r.*rows).end()) n = it->second.n;
    std::printf("  %-28s %5d", k.c_str(), n);
    for (const auto& r : rs) {
      auto it = (r.*rows).find(k);
      const tally t = it == (r.*rows).end() ? tally{} : it->second;
      std::string cell = commands ? Pct(t.right, t.n) + " / " + Pct(t.wrong, t.n) + " / " +
                                        Pct(t.asked, t.n)
                                  : Pct(t.n - t.ran, t.n);
      std::printf(" %22s", cell.c_str());
    }
    std::printf("\n");
  }
}

// A small set to start with: the deck's names, phrases, volume levels and
// library names, and chatter, in espeak-ng and flite voices, clean and under
// pink noise at 10 dB.
int MakeMini(const fs::path& dir, const benchCatalog& cat) {
  fs::create_directories(dir / "wav");
  std::vector<std::string> commands = {"mute", "open spotify", "volume thirty", "volume up",
                                       "turn it down by ten", "go to the media page",
                                       "pause", "next track", "open netflix", "play music"};
  for (std::size_t i = 20; i < 500 && commands.size() < 40; i += 23)
    commands.push_back((i % 2 ? "play " : "open ") +
                       [&] {
                         std::string s;
                         for (const auto& w : speech::SpokenWords(cat.items_[i].Name))
                           s += (s.empty() ? "" : " ") + w;
                         return s;
                       }());
  const std::vector<std::string> others = {
      "how was your day", "what time is it", "did you feed the cat", "i'll be right back",
      "that was a great game", "where are my keys", "the meeting starts at nine", "hello",
      "really", "one two three", "tell me a joke", "let's order pizza"};
  const std::vector<std::pair<std::string, std::string>> voices = {
      {"espeak:en-us", "tune"}, {"flite:slt", "tune"}, {"espeak:en-gb-scotland", "held"},
      {"flite:awb", "held"}};
  std::ofstream idx(dir / "index.tsv");
  idx << "file\thalf\tclass\tkind\tvoice\tcondition\trate\ttext\n";
  std::mt19937 rng(5);
  std::normal_distribution<double> white(0, 1);
  int k = 0;
  for (const auto& [v, half] : voices) {
    for (int which = 0; which < 2; ++which) {
      const auto& list = which == 0 ? commands : others;
      for (const auto& text : list) {
        const std::string condition = k % 2 ? "pink10" : "clean";
        const fs::path raw = dir / "raw.wav";
        const std::string engine = v.substr(0, v.find(':')), name = v.substr(v.find(':') + 1);
        std::vector<std::string> argv =
            engine == "espeak"
                ? std::vector<std::string>{"espeak-ng", "-v", name, "-w", raw.string(), "--", text}
                : std::vector<std::string>{"flite", "-voice", name, "-t", text, "-o",
                                           raw.string()};
        auto run = veltrano::proc::RunBrief(argv, std::chrono::seconds(20), true);
        if (!run.ok() || run->exit.code != 0) return 1;
        auto pcm = ReadWAV(raw);
        std::vector<double> x(4800, 0.0);
        double rms = 0;
        for (auto s : pcm) rms += double(s) * s;
        rms = std::sqrt(rms / std::max<std::size_t>(1, pcm.size()));
        for (auto s : pcm) x.push_back(s * 2500 / std::max(1.0, rms));
        x.resize(x.size() + 4800, 0.0);
        // Pink noise (Paul Kellet's filter) 10 dB below the speech.
        double b0 = 0, b1 = 0, b2 = 0;
        std::vector<double> noise(x.size());
        double nrms = 0;
        for (auto& n : noise) {
          const double w = white(rng);
          b0 = 0.99765 * b0 + w * 0.0990460;
          b1 = 0.96300 * b1 + w * 0.2965164;
          b2 = 0.57000 * b2 + w * 1.0526913;
          n = b0 + b1 + b2 + w * 0.1848;
          nrms += n * n;
        }
        nrms = std::sqrt(nrms / noise.size());
        const double gain = condition == "clean" ? 0.0 : 2500 / std::pow(10.0, 0.5) / nrms;
        std::vector<std::int16_t> out(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
          out[i] = static_cast<std::int16_t>(
              std::clamp(x[i] + noise[i] * gain + white(rng) * 3, -32768.0, 32767.0));
        const std::string file = "wav/" + std::to_string(k++) + ".wav";
        std::ofstream(dir / file, std::ios::binary) << speech::EncodeWAV(out);
        idx << file << '\t' << half << '\t' << (which == 0 ? "command" : "other") << '\t'
            << (which == 0 ? "mixed" : "chatter") << '\t' << v << '\t' << condition << "\t1\t"
            << text << '\n';
      }
    }
  }
  fs::remove(dir / "raw.wav");
  std::printf("%d recordings in %s\n", k, dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string devset, half = "held", mini;
  std::vector<std::string> engines = {"sphinx", "tiny", "base"};
  int every = 1, misses = 15;
  settings st;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--no-prompt") {
      st.prompt = false;
      continue;
    }
    if (k == "--with-sphinx") {
      st.withSphinx = true;
      continue;
    }
    if (k == "--free") {
      st.held = false;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string v = argv[++i];
    if (k == "--devset") devset = v;
    else if (k == "--make-mini") mini = v;
    else if (k == "--half") half = v;
    else if (k == "--every") every = std::max(1, std::atoi(v.c_str()));
    else if (k == "--threads") st.threads = std::atoi(v.c_str());
    else if (k == "--beam") st.beam = std::atoi(v.c_str());
    else if (k == "--context") st.contextMs = std::atoi(v.c_str());
    else if (k == "--evidence") st.evidence = v;
    else if (k == "--misses") misses = std::atoi(v.c_str());
    else if (k == "--engines") {
      engines.clear();
      std::stringstream ss(v);
      for (std::string e; std::getline(ss, e, ',');)
        if (!e.empty()) engines.push_back(e);
    }
  }
  const benchCatalog cat(500);
  if (!mini.empty()) return MakeMini(mini, cat);
  if (devset.empty() || !fs::exists(fs::path(devset) / "index.tsv")) {
    std::fprintf(stderr, "whisper_bench: --devset DIR needs DIR/index.tsv (or --make-mini DIR)\n");
    return 2;
  }
  if (!speech::WhisperBuilt())
    std::fprintf(stderr, "whisper_bench: built without whisper.cpp; only sphinx can run\n");
  const speech::Grammar g = speech::BuildGrammar(speechbench::VocabularyOf(cat, speech::Budget{}));
  const auto set = ReadSet(devset, half, every);
  std::printf("development set %s, half %s, every %d: %zu recordings; grammar of %zu words\n",
              devset.c_str(), half.c_str(), every, set.size(), g.Words().size());
  std::vector<engineResult> rs;
  for (const auto& e : engines) {
    if (e != "sphinx" && !fs::exists(ModelPath(e))) {
      std::fprintf(stderr, "whisper_bench: no model %s (scripts/whisper-model)\n",
                   ModelPath(e).c_str());
      continue;
    }
    rs.push_back(Run(e, cat, g, set, st));
    std::fprintf(stderr, "whisper_bench: %s done\n", e.c_str());
  }

  std::printf("\nsettings: threads %d (0: usable cores, at most 4), beam %d, context +%d ms,"
              " prompt %s, held to the grammar %s, pocketsphinx's sentence weighed %s;"
              " usable cores here %u\n",
              st.threads, st.beam, st.contextMs, st.prompt ? "on" : "off", st.held ? "on" : "off",
              st.withSphinx ? "on" : "off",
              std::thread::hardware_concurrency());
  std::printf("\n%-10s %9s %9s %9s %12s %9s %9s %9s %10s %10s %10s\n", "engine", "right%",
              "wrong%", "asked%", "others ran0%", "p50 ms", "p95 ms", "first ms", "idle MiB",
              "peak+ MiB", "after+ KiB");
  for (const auto& r : rs)
    std::printf("%-10s %9s %9s %9s %12s %9.0f %9.0f %9.0f %10.1f %10.1f %+10ld\n",
                fs::path(r.name).stem().c_str(), Pct(r.commands.right, r.commands.n).c_str(),
                Pct(r.commands.wrong, r.commands.n).c_str(),
                Pct(r.commands.asked, r.commands.n).c_str(),
                Pct(r.others.n - r.others.ran, r.others.n).c_str(), bench::PercentileOf(r.ms, 50),
                bench::PercentileOf(r.ms, 95), r.firstMs, r.idleKB / 1024.0,
                (r.peakKB - r.idleKB) / 1024.0, r.afterKB - r.idleKB);
  if (rs.size() > 1) {
    std::printf("\nratios to %s:", rs[0].name.c_str());
    for (std::size_t i = 1; i < rs.size(); ++i) {
      const auto& r = rs[i];
      std::printf("  %s: right x%.2f, p95 x%.2f, peak x%.2f;", fs::path(r.name).stem().c_str(),
                  rs[0].commands.right > 0 ? double(r.commands.right) / rs[0].commands.right : 0,
                  bench::PercentileOf(rs[0].ms, 95) > 0
                      ? bench::PercentileOf(r.ms, 95) / bench::PercentileOf(rs[0].ms, 95)
                      : 0,
                  rs[0].peakKB - rs[0].idleKB > 0
                      ? double(r.peakKB - r.idleKB) / double(rs[0].peakKB - rs[0].idleKB)
                      : 0);
    }
    std::printf("\n");
  }
  Table("commands by condition", rs, &engineResult::byCondition, true);
  Table("commands by voice", rs, &engineResult::byVoice, true);
  Table("commands by kind", rs, &engineResult::byKind, true);
  Table("others by kind", rs, &engineResult::byOther, false);
  for (const auto& r : rs) {
    std::printf("\n%s misses (%zu; first %d):\n", r.name.c_str(), r.misses.size(), misses);
    for (std::size_t i = 0; i < r.misses.size() && static_cast<int>(i) < misses; ++i)
      std::printf("%s\n", r.misses[i].c_str());
  }
  return 0;
}
