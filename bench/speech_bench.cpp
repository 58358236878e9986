// Voice recognised on the PC, end to end on this machine: 300 commands
// spoken by espeak-ng in three voices with pink noise mixed in, recognised
// against the grammar of the default deck and a generated library of 500
// names, then parsed and resolved as the voice endpoint does it.
//
// Reports how many reached the right action, the time from the end of the
// audio to the resolved action (grammar, recognition, parsing, resolution;
// the page's own wait for the end of speech is stated beside it), and the
// process's anonymous memory before the first use and after the model was
// dropped. VELTRANO_SPEECH_IDLE shortens the idle time for the last figure.
// --letters 1 pronounces the names missing from the dictionary from their
// letters, as the Windows build (which has no espeak-ng) does. --unknown 1
// adds 37 well-known titles that the model's dictionary lacks to the library
// and draws every library command from them, which is where the two ways of
// pronouncing differ.
//
//   speech_bench [--snr DB] [--count N] [--letters 1] [--unknown 1]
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/game_names.h"
#include "internal/config/config.h"
#include "internal/platform/launch/spawn_posix.h"
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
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

// Titles and programs whose names the model's dictionary does not hold.
const std::vector<std::string> kUnknownNames = {
    "Dota",      "Fortnite",  "Netflix",   "Skyrim",      "Overwatch",   "Roblox",   "Valorant",
    "Terraria",  "Stardew",   "Cuphead",   "Undertale",   "Hollowknight", "Tekken",  "Metroid",
    "Pikmin",    "Splatoon",  "Bayonetta", "PUBG",        "VLC",         "Kodi",     "GIMP",
    "Inkscape",  "Krita",     "OBS",       "LibreOffice", "VSCode",      "Bioshock", "Borderlands",
    "Cyberpunk", "Crysis",    "Deathloop", "Tetris",      "Galaga",      "Frogger",  "Castlevania",
    "Megaman",   "Spyro"};

class benchCatalog : public voice::Catalog {
 public:
  explicit benchCatalog(bool unknown) {
    const auto cfg = veltrano::config::Default();
    for (const auto& page : cfg.Profiles[0].Pages) {
      pages_.push_back({.ID = page.ID, .Name = page.Name});
      for (const auto& b : page.Buttons) {
        items_.push_back({.ID = "btn:" + b.ID, .Name = b.Label, .Kind = "button", .Boost = 0.04});
        actions_[items_.back().ID] = b.Action;
      }
    }
    std::mt19937 rng(2026);
    int i = 0;
    auto names = bench::GameTitles(500, rng);
    if (unknown) names.insert(names.begin(), kUnknownNames.begin(), kUnknownNames.end());
    for (std::string& name : names) {
      Item it{.ID = "lib:" + std::to_string(i), .Name = std::move(name), .Kind = "game"};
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
};

struct command {
  std::string said;  // what the voice says
  Action want;       // what must run
};

std::string Join(const std::vector<std::string>& w) {
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

bool Same(const Action& a, const Action& b) {
  return a.Type == b.Type && a.Target == b.Target && a.Value == b.Value;
}

std::vector<command> Commands(const benchCatalog& cat, int count, bool unknown) {
  std::mt19937 rng(7);
  std::vector<command> out;
  // Deck labels, with and without a verb.
  std::vector<const Item*> buttons, games;
  // "Vol +" and "Vol −" read alike to the name matcher, typed or spoken;
  // people say "volume up" and "volume down" for them, which the volume
  // sentences below cover.
  for (const auto& it : cat.items_) {
    if (it.Name.starts_with("Vol ")) continue;
    if (unknown && it.Kind != "button" &&
        std::find(kUnknownNames.begin(), kUnknownNames.end(), it.Name) == kUnknownNames.end())
      continue;
    (it.Kind == "button" ? buttons : games).push_back(&it);
  }
  const int deck = count / 5, phrases = count / 5, volume = count / 10;
  for (int i = 0; i < deck; ++i) {
    const Item& b = *buttons[static_cast<std::size_t>(i) % buttons.size()];
    out.push_back({(i % 2 ? "open " : "") + Join(speech::SpokenWords(b.Name)),
                   *cat.ActionFor(b.ID)});
  }
  const auto table = voice::Phrases();
  std::vector<voice::Phrase> acts;
  for (const auto& p : table)
    if (p.Kind == "action") acts.push_back(p);
  std::uniform_int_distribution<std::size_t> pick(0, acts.size() - 1);
  for (int i = 0; i < phrases; ++i) {
    const auto& p = acts[pick(rng)];
    out.push_back({std::string(p.Text), voice::Parse(p.Text).Action});
  }
  std::uniform_int_distribution<int> level(0, 100);
  for (int i = 0; i < volume; ++i) {
    const int n = level(rng);
    out.push_back({"volume " + Join(speech::NumberWords(n)), voice::Parse("volume " + std::to_string(n)).Action});
  }
  const std::vector<std::string> verbs = {"open ", "play ", "launch ", "start "};
  std::uniform_int_distribution<std::size_t> game(0, games.size() - 1);
  while (static_cast<int>(out.size()) < count) {
    const Item& g = *games[game(rng)];
    out.push_back({verbs[out.size() % verbs.size()] + Join(speech::SpokenWords(g.Name)),
                   *cat.ActionFor(g.ID)});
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
  std::vector<double> speechPart((*pcm).begin() + static_cast<long>(a), (*pcm).begin() + static_cast<long>(b));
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

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  double snr = 15;
  int count = 300;
  bool letters = false, unknown = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--snr") snr = std::atof(argv[i + 1]);
    if (k == "--count") count = std::atoi(argv[i + 1]);
    if (k == "--letters") letters = std::atoi(argv[i + 1]) != 0;
    if (k == "--unknown") unknown = std::atoi(argv[i + 1]) != 0;
  }
  speech::Options opt = speech::DefaultOptions("");
  // Waiting out the program's three minutes would only slow the bench down.
  if (std::getenv("VELTRANO_SPEECH_IDLE") == nullptr) opt.Idle = std::chrono::seconds(5);
  if (!std::filesystem::exists(opt.ModelDir) || opt.Espeak.empty()) {
    std::fprintf(stderr, "speech_bench: needs pocketsphinx-en-us and espeak-ng (scripts/bootstrap)\n");
    return 2;
  }
  // The bench still speaks with espeak-ng; only the recognizer goes without.
  if (letters) opt.Espeak.clear();
  const auto tmp = std::filesystem::temp_directory_path() / ("speech_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);

  benchCatalog cat(unknown);
  const auto commands = Commands(cat, count, unknown);
  const std::vector<std::string> voices = {"en-us", "en-gb", "en-us+f3"};
  std::mt19937 rng(11);

  // Audio first, so that the memory figures see only the recognizer.
  std::vector<std::vector<std::int16_t>> audio;
  for (std::size_t i = 0; i < commands.size(); ++i)
    audio.push_back(Speak(commands[i].said, voices[i % voices.size()], snr, tmp, rng));
  std::filesystem::remove_all(tmp);

  auto rec = speech::NewRecognizer(opt);
  malloc_trim(0);
  const long idleKB = AnonKB();

  int right = 0;
  std::vector<double> ms;
  double firstMs = 0;
  long peakKB = 0;
  std::map<std::string, std::pair<int, int>> byVoice;
  std::vector<std::string> misses;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto t0 = Clock::now();
    speech::Vocabulary v;
    for (const auto& it : cat.Items()) v.Names.push_back(it.Name);
    for (const auto& p : cat.Pages()) v.Pages.push_back(p.Name);
    const speech::Grammar g = speech::BuildGrammar(v);
    auto heard = rec->Recognize(g, audio[i]);
    std::string written = heard.ok() ? g.Written(*heard) : "";
    const auto res = voice::Resolve(cat, voice::Parse(written));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i == 0) firstMs = took;
    else ms.push_back(took);
    peakKB = std::max(peakKB, AnonKB());
    const bool ok = res.OK && res.Action && Same(*res.Action, commands[i].want);
    auto& tally = byVoice[voices[i % voices.size()]];
    tally.second++;
    if (ok) {
      ++right;
      tally.first++;
    } else if (misses.size() < 15) {
      misses.push_back("  said \"" + commands[i].said + "\" (" + voices[i % voices.size()] +
                       ") heard \"" + written + "\"" + (heard.ok() ? "" : " error: " + heard.error().message()));
    }
  }

  const auto wait = opt.Idle + std::chrono::seconds(2);
  std::this_thread::sleep_for(wait);
  const long afterKB = AnonKB();

  std::printf("voice on the PC: %d spoken commands, voices en-us, en-gb, en-us+f3, pink noise at %.0f dB SNR\n",
              count, snr);
  std::printf("  library: 500 generated names%s; deck: the default deck (its 10 buttons with"
              " distinct names)\n",
              unknown ? " and 37 titles missing from the dictionary, which every library command names"
                      : "");
  std::printf("  names missing from the dictionary pronounced from %s\n",
              letters ? "their letters (as on Windows)" : "espeak-ng's phonemes");
  std::printf("  accuracy: %d/%d = %.1f %% (goal >= 95 %%)\n", right, count, 100.0 * right / count);
  for (const auto& [name, t] : byVoice)
    std::printf("    %-9s %d/%d\n", name.c_str(), t.first, t.second);
  std::printf("  end of audio -> resolved action: p50 %.0f ms, p95 %.0f ms, max %.0f ms (goal < 300 ms)\n",
              Percentile(ms, 0.5), Percentile(ms, 0.95), Percentile(ms, 1.0));
  std::printf("    first command, loading the model and the grammar: %.0f ms\n", firstMs);
  std::printf("    the phone adds its end-of-speech wait (450 ms of quiet) and the upload\n");
  std::printf("  anonymous memory: idle %ld KiB, peak in use %ld KiB, %.0f s after the last use %ld KiB"
              " (delta %+ld KiB; goal within 2048)\n",
              idleKB, peakKB, std::chrono::duration<double>(wait).count(), afterKB, afterKB - idleKB);
  std::printf("    idle drop after %.0f s (VELTRANO_SPEECH_IDLE; the program's default is 180 s)\n",
              std::chrono::duration<double>(opt.Idle).count());
  if (!misses.empty()) {
    std::printf("  misses (first %zu):\n", misses.size());
    for (const auto& m : misses) std::printf("%s\n", m.c_str());
  }
  return 0;
}
