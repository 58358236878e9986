// The speech bench's development set: commands and sounds that are not
// commands, spoken by voices of three speech engines (espeak-ng, flite,
// festival) at three speaking rates, clean and under noise (pink noise,
// babble of other voices, a reverberant room with noise) at 20, 15 and
// 10 dB. Header-only, for bench/speech_bench.
//
// Everything is split in two halves: the voices (each voice belongs to
// one), the commands (by what they name, speechbench::HalfOf) and the
// sentences that are not commands. Thresholds are chosen on half 0 and
// reported on half 1, so that a figure is never about what it was tuned on.
//
// A set is a folder: "index.tsv" (one line per recording), "README.txt",
// "wav/" with the recordings (16 kHz mono 16-bit), and "tts/" with the
// engines' raw output. Every file is named by a hash of what made it, so
// that a second run only makes what changed; recordings are made on every
// core at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/speech_catalog.h"
#include "internal/proc/spawn_posix.h"
#include "internal/speech/audio.h"

namespace speechbench {

// Raised whenever a change here would make other recordings from the same
// description.
inline constexpr int kDevsetVersion = 3;

struct ttsVoice {
  std::string id;  // engine ":" the engine's voice name
  int half;
};

// Voices of three engines in each half; the three espeak-ng voices the
// decoder's earlier settings were tuned on are in the tuning half.
inline const std::vector<ttsVoice>& Voices() {
  static const std::vector<ttsVoice> v = {
      {"espeak:en-us", 0},
      {"espeak:en-gb", 0},
      {"espeak:en-us+f3", 0},
      {"flite:kal16", 0},
      {"flite:slt", 0},
      {"festival:kal_diphone", 0},
      {"espeak:en-gb-scotland", 1},
      {"espeak:en-029+f2", 1},
      {"espeak:en-gb-x-rp+m3", 1},
      {"flite:awb", 1},
      {"flite:rms", 1},
      {"festival:ked_diphone", 1},
      {"festival:cmu_us_slt_arctic_hts", 1},
  };
  return v;
}

inline const std::vector<std::string>& Conditions() {
  static const std::vector<std::string> c = {"clean",    "pink20",   "pink15", "pink10",
                                             "babble20", "babble15", "babble10",
                                             "room20",   "room15",   "room10"};
  return c;
}

// One recording of the set.
struct sample {
  std::string file;       // under the set's folder
  int half = 0;           // 0 tuning, 1 held apart
  std::string cls;        // "command" or "other"
  std::string kind;       // the command's kind, or the kind of sound
  std::string voice;      // a ttsVoice id, or "synth" for made sounds
  std::string condition;  // one of Conditions()
  double rate = 1;        // speaking rate, 1 the engine's own
  std::string text;       // what was said; for made sounds, what they are
};

// Speech that is not a command, by kind. Each list is split in halves by
// HalfOf the sentence.
struct otherKind {
  const char* kind;
  int count;  // recordings per half
  std::vector<const char*> said;  // empty: a made sound
};
inline const std::vector<otherKind>& OtherKinds() {
  static const std::vector<otherKind> k = {
      {"chatter",
       44,
       {"how was your day", "hello hello", "what time is it", "are you coming to dinner",
        "i think it's going to rain", "did you feed the cat", "where are my keys",
        "that was a great game", "can you hear me", "i'll be right back", "who's there",
        "let me think about it", "we should go out tonight", "have you seen my phone",
        "this is taking forever", "i don't know what you mean", "what are we having for lunch",
        "my sister called this morning", "the traffic was terrible", "good morning everyone",
        "see you tomorrow", "it's your turn", "i'm so tired today", "let's order pizza",
        "is it cold outside", "hold on a second", "that's not what i said",
        "we need more milk", "how much did that cost", "tell me a joke", "knock knock",
        "happy birthday to you", "what's the weather like", "i love this song",
        "turn around and look", "where did you put it", "nobody told me",
        "do you want some tea", "the meeting starts at nine", "come over here",
        "i can't find the remote", "what did he say", "that's hilarious",
        "my computer is slow again", "open the window it's hot", "play with the dog outside"}},
      {"tv",
       30,
       {"previously on the show", "and now the weather for the weekend",
        "breaking news from the capital tonight", "stay tuned after the break",
        "the detective looked at the evidence", "we'll be right back after these messages",
        "scientists say the discovery could change everything", "goal what a strike",
        "in a world where nothing is what it seems", "tonight at eleven", "call now and save",
        "the president spoke to reporters this afternoon", "you have the right to remain silent",
        "welcome back to the kitchen", "the home team leads by three points",
        "i never want to see you again", "this episode is brought to you by",
        "the storm is expected to reach the coast by friday",
        "she opened the door and screamed", "coming up next on the evening news",
        "limited time offer while supplies last", "the jury has reached a verdict",
        "ladies and gentlemen please take your seats", "and the winner is",
        "don't touch that dial", "let's go to our reporter on the scene",
        "the stock market closed higher today", "he's running down the field",
        "we interrupt this program", "five minutes remaining in the second half",
        "the final episode airs next week", "tomorrow will be sunny and warm"}},
      {"counting",
       20,
       {"one two three", "one two three four five", "six seven eight", "ten nine eight seven",
        "two four six eight", "three two one", "seven eight nine ten", "one one one",
        "twenty one twenty two", "four five six", "eleven twelve", "a b c d",
        "one two", "nine ten", "five four three two one", "forty two", "a hundred and one",
        "eight nine", "first second third", "three four"}},
      {"word",
       40,
       {"no",    "really", "um",      "uh huh", "yes",   "hmm",    "wow",    "what",
        "hello", "thanks", "sure",    "maybe",  "right", "oh",     "hey",    "nope",
        "yeah",  "alright", "cool",   "nice",   "oops",  "huh",    "well",   "so",
        "uh",    "er",     "mhm",     "hi",     "bye",   "great",  "awesome", "whatever",
        "wait",  "come on", "oh no",  "yes please", "excuse me", "sorry", "hmm hmm", "ah"}},
      {"laugh", 16, {"ha ha ha", "hahaha", "he he he", "ha ha", "ho ho ho", "ha"}},
      {"laughsynth", 10, {}},
      {"cough", 24, {}},
      {"music", 24, {}},
      {"noise", 30, {}},
      {"silence", 20, {}},
  };
  return k;
}

inline std::uint64_t Hash64(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

inline std::string Hex(std::uint64_t h) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
  return b;
}

inline std::vector<std::int16_t> ReadWAV(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  auto pcm = speech::WAVAt16k(ss.str());
  return pcm.ok() ? *pcm : std::vector<std::int16_t>{};
}

// A suffix for scratch files that no other thread uses.
inline std::string Mine() {
  return "." + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

inline bool WriteFileAtomically(const std::filesystem::path& p, const std::string& data) {
  const auto tmp = p.string() + ".tmp" + Mine();
  {
    std::ofstream out(tmp, std::ios::binary);
    out << data;
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, p, ec);
  return !ec;
}

inline bool Run(const std::vector<std::string>& argv) {
  auto r = veltrano::proc::RunBrief(argv, std::chrono::seconds(60), true);
  return r.ok() && r->exit.exited && r->exit.code == 0;
}

// The voice speaking `text` at `rate`, at 16 kHz, its own silence trimmed
// and brought to one loudness; empty when the engine failed. Cached in
// dir/tts.
inline std::vector<std::int16_t> Spoken(const std::filesystem::path& dir, const std::string& voice,
                                        const std::string& text, double rate) {
  const std::string engine = voice.substr(0, voice.find(':'));
  const std::string name = voice.substr(voice.find(':') + 1);
  char r[16];
  std::snprintf(r, sizeof r, "%.2f", rate);
  const auto file = dir / "tts" / (Hex(Hash64(voice + "|" + text + "|" + r)) + ".wav");
  std::vector<std::int16_t> pcm = ReadWAV(file);
  if (pcm.empty()) {
    const std::string tmp = file.string() + Mine() + ".raw.wav";
    bool ok = false;
    if (engine == "espeak") {
      ok = Run({"espeak-ng", "-v", name, "-s", std::to_string(static_cast<int>(175 * rate)), "-w",
                tmp, "--", text});
    } else if (engine == "flite") {
      char stretch[16];
      std::snprintf(stretch, sizeof stretch, "%.3f", 1 / rate);
      ok = Run({"flite", "-voice", name, "--setf", std::string("duration_stretch=") + stretch,
                "-t", text, "-o", tmp});
    } else if (engine == "festival") {
      const std::string txt = file.string() + Mine() + ".txt";
      std::ofstream(txt) << text << "\n";
      char ev[160];
      std::snprintf(ev, sizeof ev, "(begin (voice_%s) (Parameter.set 'Duration_Stretch %.3f))",
                    name.c_str(), 1 / rate);
      ok = Run({"text2wave", txt, "-eval", ev, "-o", tmp});
      std::filesystem::remove(txt);
    }
    if (!ok) return {};
    pcm = ReadWAV(tmp);
    std::filesystem::remove(tmp);
    if (pcm.empty()) return {};
    // The engines' own silence at both ends, trimmed to nothing: the set
    // adds the quiet a phone keeps around the words.
    int peak = 0;
    for (auto s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
    const int floor = std::max(100, peak / 50);
    std::size_t a = 0, b = pcm.size();
    while (a < b && std::abs(pcm[a]) < floor) ++a;
    while (b > a && std::abs(pcm[b - 1]) < floor) --b;
    pcm.assign(pcm.begin() + static_cast<long>(a), pcm.begin() + static_cast<long>(b));
    if (!WriteFileAtomically(file, speech::EncodeWAV(pcm))) return {};
  }
  return pcm;
}

inline double RMSOf(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// Pink noise (Paul Kellet's filter over white noise).
inline std::vector<double> Pink(std::size_t n, std::mt19937& rng) {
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

// Voices talking at once: chatter and TV lines of the half's voices, four
// at a time, as a room full of people or a television behind the speaker.
inline std::vector<double> Babble(const std::filesystem::path& dir, int half, std::size_t n,
                                  std::mt19937& rng) {
  std::vector<const char*> lines;
  for (const auto& k : OtherKinds())
    if (std::string_view(k.kind) == "tv") lines = k.said;
  std::vector<std::string> voices;
  for (const auto& v : Voices())
    if (v.half == half) voices.push_back(v.id);
  std::vector<double> out(n, 0.0);
  for (int talker = 0; talker < 4; ++talker) {
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, 8000)(rng);
    while (at < n) {
      const auto pcm = Spoken(dir, voices[rng() % voices.size()], lines[rng() % lines.size()], 1);
      for (std::size_t i = 0; i < pcm.size() && at + i < n; ++i) out[at + i] += pcm[i];
      at += pcm.size() + 1600;
      if (pcm.empty()) break;
    }
  }
  return out;
}

// A sound that is no speech: a cough, a laugh, music, noise or silence,
// with a description of it.
inline std::pair<std::vector<double>, std::string> Made(const std::filesystem::path& dir,
                                                        const std::string& kind, int half,
                                                        std::mt19937& rng) {
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  std::normal_distribution<double> white(0, 1);
  const double sr = speech::kSampleRate;
  std::vector<double> x;
  std::string what;
  auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * sr); };
  if (kind == "cough") {
    const int bursts = 1 + static_cast<int>(rng() % 3);
    what = std::to_string(bursts) + " cough burst" + (bursts > 1 ? "s" : "");
    for (int b = 0; b < bursts; ++b) {
      const double len = uni(0.12, 0.35), tau = uni(0.04, 0.1), level = uni(3000, 9000);
      const double lowpass = uni(0.2, 0.7);
      double y = 0, prev = 0;
      for (std::size_t i = 0; i < at(len); ++i) {
        const double t = static_cast<double>(i) / sr;
        const double env = std::min(1.0, t / 0.008) * std::exp(-t / tau);
        // Coloured noise, a little of the throat's buzz in it.
        y = lowpass * y + (1 - lowpass) * white(rng);
        const double hp = y - prev;
        prev = y;
        x.push_back(level * env * (hp * 3 + 0.3 * std::sin(2 * M_PI * 140 * t)));
      }
      x.resize(x.size() + at(uni(0.08, 0.25)), 0.0);
    }
  } else if (kind == "laughsynth") {
    const int pulses = 3 + static_cast<int>(rng() % 5);
    const double f0 = uni(160, 320);
    what = std::to_string(pulses) + " breathy voiced pulses at " +
           std::to_string(static_cast<int>(f0)) + " Hz";
    for (int p = 0; p < pulses; ++p) {
      const double len = uni(0.08, 0.16);
      for (std::size_t i = 0; i < at(len); ++i) {
        const double t = static_cast<double>(i) / sr;
        const double env = std::sin(M_PI * t / len);
        double v = 0;
        for (int h = 1; h <= 12; ++h)
          v += std::sin(2 * M_PI * f0 * h * t) / h * (h == 3 || h == 4 ? 2.0 : 1.0);
        x.push_back(4000 * env * (v * 0.6 + white(rng) * 0.5));
      }
      x.resize(x.size() + at(uni(0.05, 0.12)), 0.0);
    }
  } else if (kind == "music") {
    const int form = static_cast<int>(rng() % 3);
    const std::vector<int> scale = {0, 2, 4, 5, 7, 9, 11, 12};
    const double base = uni(196, 392);
    if (form == 0) {
      const double f = uni(300, 1200), len = uni(0.3, 1.5);
      what = "a steady tone of " + std::to_string(static_cast<int>(f)) + " Hz";
      for (std::size_t i = 0; i < at(len); ++i)
        x.push_back(5000 * std::sin(2 * M_PI * f * static_cast<double>(i) / sr));
    } else {
      const int notes = 5 + static_cast<int>(rng() % 8);
      what = std::string(form == 1 ? "a melody" : "chords") + " of " + std::to_string(notes) +
             " notes";
      for (int n = 0; n < notes; ++n) {
        const double len = uni(0.15, 0.4);
        std::vector<double> fs = {base * std::pow(2.0, scale[rng() % scale.size()] / 12.0)};
        if (form == 2) {
          fs.push_back(fs[0] * std::pow(2.0, 4 / 12.0));
          fs.push_back(fs[0] * std::pow(2.0, 7 / 12.0));
        }
        for (std::size_t i = 0; i < at(len); ++i) {
          const double t = static_cast<double>(i) / sr;
          const double env = std::min(1.0, t / 0.01) * std::exp(-t / (len * 0.7));
          double v = 0;
          for (double f : fs)
            for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * f * h * t) / (h * h);
          x.push_back(3000 * env * v);
        }
      }
    }
  } else if (kind == "noise") {
    const int form = static_cast<int>(rng() % 4);
    const double len = uni(0.8, 2.5), level = uni(300, 5000);
    std::vector<double> n;
    if (form == 3) {
      n = Babble(dir, half, at(len), rng);
    } else if (form == 1) {
      n = Pink(at(len), rng);
    } else {
      double brown = 0;
      for (std::size_t i = 0; i < at(len); ++i) {
        brown = 0.98 * brown + white(rng);
        n.push_back(form == 0 ? white(rng) : brown);
      }
    }
    const char* names[] = {"white", "pink", "brown", "babble"};
    what = std::string(names[form]) + " noise at rms " + std::to_string(static_cast<int>(level));
    const double g = level / std::max(1e-9, RMSOf(n));
    for (double v : n) x.push_back(v * g);
  } else {  // silence: a quiet room's hiss, or a dead microphone's near nothing
    const double len = uni(0.6, 2.0), level = uni(2, 60);
    what = "quiet at rms " + std::to_string(static_cast<int>(level));
    auto n = Pink(at(len), rng);
    const double g = level / std::max(1e-9, RMSOf(n));
    for (double v : n) x.push_back(v * g);
  }
  return {x, what};
}

// The recording of one sample: its speech (or made sound) with 300 ms of
// quiet before and after, under its condition's noise.
inline std::vector<std::int16_t> Render(const std::filesystem::path& dir, const sample& s,
                                        std::uint64_t seed) {
  std::mt19937 rng(static_cast<std::uint32_t>(seed ^ (seed >> 32)));
  std::vector<double> core;
  bool isSpeech = s.voice != "synth";
  if (isSpeech) {
    const auto pcm = Spoken(dir, s.voice, s.text, s.rate);
    if (pcm.empty()) return {};
    core.assign(pcm.begin(), pcm.end());
    // Phones level what they record: every voice at one loudness.
    const double g = 2500 / std::max(1.0, RMSOf(core));
    for (double& v : core) v *= g;
  } else {
    std::mt19937 made(static_cast<std::uint32_t>(Hash64(s.text + s.kind) ^ seed));
    core = Made(dir, s.kind, s.half, made).first;
    // Coughs, laughs and music as loud as the speech around them, give or
    // take; noise and silence keep the level they were made at.
    if (s.kind != "noise" && s.kind != "silence") {
      const double g = std::uniform_real_distribution<double>(1000, 4000)(made) /
                       std::max(1.0, RMSOf(core));
      for (double& v : core) v *= g;
    }
  }
  const std::size_t pad = speech::kSampleRate * 3 / 10;
  std::vector<double> clip(pad, 0.0);
  clip.insert(clip.end(), core.begin(), core.end());
  clip.resize(clip.size() + pad, 0.0);
  const std::string& c = s.condition;
  if (c.starts_with("room")) {
    // sox's reverberator: a living room to a hall, the echo's tail inside
    // the quiet after the words.
    const auto in = dir / "wav" / (Hex(seed) + ".dry.wav");
    const auto out = dir / "wav" / (Hex(seed) + ".wet.wav");
    std::vector<std::int16_t> dry(clip.size());
    for (std::size_t i = 0; i < clip.size(); ++i)
      dry[i] = static_cast<std::int16_t>(std::clamp(clip[i] * 0.5, -32768.0, 32767.0));
    std::ofstream(in, std::ios::binary) << speech::EncodeWAV(dry);
    const int reverberance = 40 + static_cast<int>(rng() % 50);
    const int roomScale = 40 + static_cast<int>(rng() % 60);
    const bool ok = Run({"sox", in.string(), out.string(), "reverb", std::to_string(reverberance),
                         "50", std::to_string(roomScale), "100", "10", "0"});
    const auto wet = ok ? ReadWAV(out) : std::vector<std::int16_t>{};
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    if (wet.empty()) return {};
    clip.assign(wet.begin(), wet.end());
    clip.resize(dry.size() + pad, 0.0);
    for (double& v : clip) v *= 2;
  }
  if (c != "clean") {
    const double snr = std::atof(c.c_str() + c.find_first_of("0123456789"));
    std::vector<double> noise =
        c.starts_with("babble") ? Babble(dir, s.half, clip.size(), rng) : Pink(clip.size(), rng);
    const double level = isSpeech ? RMSOf(core) : 2500.0;
    const double g = level / std::pow(10.0, snr / 20.0) / std::max(1e-9, RMSOf(noise));
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] += noise[i] * g;
  }
  // A microphone's own hiss under everything: no recording is digital zero.
  std::normal_distribution<double> hiss(0, 3);
  std::vector<std::int16_t> out(clip.size());
  for (std::size_t i = 0; i < clip.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(clip[i] + hiss(rng), -32768.0, 32767.0));
  return out;
}

// The samples of a set: `commands` commands and the listed sounds of each
// kind per half.
inline std::vector<sample> Plan(const benchCatalog& cat, const std::set<std::string>& whole,
                                int commands, unsigned seed) {
  std::vector<sample> out;
  std::mt19937 rng(seed);
  const double rates[] = {0.85, 1.0, 1.2};
  const auto& conds = Conditions();
  for (int half = 0; half < 2; ++half) {
    std::vector<std::string> voices;
    for (const auto& v : Voices())
      if (v.half == half) voices.push_back(v.id);
    // Every voice under every condition, the rates in turn.
    const auto cmds = Commands(cat, commands, seed + static_cast<unsigned>(half), whole, half);
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      sample s;
      s.half = half;
      s.cls = "command";
      s.kind = cmds[i].kind;
      s.voice = voices[i % voices.size()];
      s.condition = conds[(i / voices.size()) % conds.size()];
      s.rate = rates[(i / voices.size() / conds.size() + i) % 3];
      s.text = cmds[i].said;
      out.push_back(s);
    }
    std::size_t n = 0;
    for (const auto& k : OtherKinds()) {
      std::vector<const char*> said;
      for (const char* t : k.said)
        if (HalfOf(t) == half) said.push_back(t);
      for (int i = 0; i < k.count; ++i, ++n) {
        sample s;
        s.half = half;
        s.cls = "other";
        s.kind = k.kind;
        if (k.said.empty()) {
          s.voice = "synth";
          // Made sounds: mostly as they are, some under a noise too.
          s.condition = i % 3 == 2 ? conds[1 + rng() % (conds.size() - 1)] : "clean";
          s.text = std::string(k.kind) + " " + std::to_string(i);
        } else {
          s.voice = voices[n % voices.size()];
          s.condition = conds[(n / voices.size()) % conds.size()];
          s.rate = rates[n % 3];
          s.text = said[static_cast<std::size_t>(i) % said.size()];
        }
        out.push_back(s);
      }
    }
  }
  return out;
}

// Makes the set's recordings that are missing under dir and writes its
// index and README. False, with a message, when an engine failed.
inline bool MakeDevset(const std::filesystem::path& dir, const benchCatalog& cat,
                       const std::set<std::string>& whole, int commands, unsigned seed,
                       std::vector<sample>& samples) {
  std::filesystem::create_directories(dir / "wav");
  std::filesystem::create_directories(dir / "tts");
  samples = Plan(cat, whole, commands, seed);
  std::vector<std::uint64_t> seeds(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto& s = samples[i];
    char r[16];
    std::snprintf(r, sizeof r, "%.2f", s.rate);
    seeds[i] = Hash64(std::to_string(kDevsetVersion) + "|" + s.cls + "|" + s.kind + "|" +
                      s.voice + "|" + s.condition + "|" + r + "|" + s.text + "|" +
                      std::to_string(s.half) + "|" + std::to_string(i));
    s.file = "wav/" + Hex(seeds[i]) + ".wav";
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  std::mutex mu;
  std::string firstFailure;
  auto work = [&] {
    for (std::size_t i; (i = next++) < samples.size();) {
      const auto path = dir / samples[i].file;
      if (std::filesystem::exists(path)) continue;
      auto pcm = Render(dir, samples[i], seeds[i]);
      if (pcm.empty() || !WriteFileAtomically(path, speech::EncodeWAV(pcm))) {
        ++failed;
        std::lock_guard lock(mu);
        if (firstFailure.empty()) firstFailure = samples[i].voice + ": " + samples[i].text;
      }
    }
  };
  std::vector<std::thread> pool;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < cores; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  if (failed > 0) {
    std::fprintf(stderr, "speech_bench: %d recordings could not be made (first: %s)\n",
                 failed.load(), firstFailure.c_str());
    return false;
  }
  std::ostringstream idx;
  idx << "file\thalf\tclass\tkind\tvoice\tcondition\trate\ttext\n";
  for (const auto& s : samples)
    idx << s.file << '\t' << (s.half == 0 ? "tune" : "held") << '\t' << s.cls << '\t' << s.kind
        << '\t' << s.voice << '\t' << s.condition << '\t' << s.rate << '\t' << s.text << '\n';
  std::ostringstream readme;
  readme << "Veltrano's speech development set, version " << kDevsetVersion << ", seed " << seed
         << ", " << samples.size() << " recordings.\nMade by bench/speech_bench --make-devset DIR"
            " [--commands " << commands << "] [--seed " << seed << "]\n(only what is missing"
            " is made; a few seconds on 16 cores, given espeak-ng, flite,\nfestival and sox).\n\n"
         << "index.tsv   one line per recording: file, half, class, kind, voice, condition,\n"
            "            rate, text (tab-separated, with a header line)\n"
            "wav/        the recordings: 16 kHz mono 16-bit WAV, 300 ms of quiet before and\n"
            "            after the sound\n"
            "tts/        the engines' raw speech, cached by a hash of voice, text and rate\n\n"
            "half        tune: thresholds and settings are chosen on these; held: reported\n"
            "            only. The halves share no voice and no sentence subject (a button,\n"
            "            a game, a phrase, a volume level, a sentence that is no command).\n"
            "class       command: a sentence the deck and library can run; other: speech\n"
            "            or sound that must run nothing\n"
            "kind        commands: deck (a button's name, bare or after open), page,\n"
            "            phrase (the parser's fixed phrases), volume, library (a game held\n"
            "            whole in the grammar), libwords; others: chatter, tv, counting,\n"
            "            word (single words: no, really, um, uh huh), laugh (spoken ha ha),\n"
            "            laughsynth, cough, music (tones, melodies, chords), noise (white,\n"
            "            pink, brown, babble alone), silence (hiss at rms 2 to 60)\n"
            "voice       engine:voice, espeak (espeak-ng), flite, festival; synth for made\n"
            "            sounds. Tune: espeak en-us, en-gb, en-us+f3, flite kal16, slt,\n"
            "            festival kal_diphone. Held: espeak en-gb-scotland, en-029+f2,\n"
            "            en-gb-x-rp+m3, flite awb, rms, festival ked_diphone,\n"
            "            cmu_us_slt_arctic_hts\n"
            "condition   clean; pink noise, babble (four voices of the same half reading TV\n"
            "            lines) or room (sox reverb, then pink noise) at 20, 15 or 10 dB\n"
            "            below the speech\n"
            "rate        0.85, 1 or 1.2 times the engine's own speaking rate\n"
            "text        the words as said (lower case, numbers in words); for made sounds\n"
            "            their kind and a number\n\n"
            "A command is right when the recognized sentence, typed, runs what the text\n"
            "typed runs (the default deck and the bench's 500-game library); any other\n"
            "recording is right when nothing runs.\n\nPer half: " << commands
         << " commands, and of the others";
  for (const auto& k : OtherKinds()) readme << " " << k.kind << " " << k.count;
  readme << ".\n";
  return WriteFileAtomically(dir / "index.tsv", idx.str()) &&
         WriteFileAtomically(dir / "README.txt", readme.str());
}

}  // namespace speechbench
