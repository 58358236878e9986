// pocketsphinx (5prealpha, Debian's libpocketsphinx3 on Linux, the same
// source cross-built on Windows) behind Recognizer. What differs between the
// two is in sphinx_platform.h.

#include <fsg_model.h>
#include <jsgf.h>
#include <err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "internal/base/fileio.h"
#include "internal/base/memory.h"
#include "internal/proc/env.h"
#include "internal/speech/decoder.h"
#include "internal/speech/judge.h"
#include "internal/speech/pronounce.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/sphinx_platform.h"
#include "internal/speech/twopass.h"

namespace veltrano::speech {

namespace {

constexpr const char* kPhoneSearch = "phones";
// The phone loop's beams (the grammar's are far wider).
constexpr double kLoopBeam = 1e-30;
// pocketsphinx's path scores are its log base's units scaled down by
// 2^10; scores are kept in natural-log units per frame.
constexpr double kScoreScale = 1024;

// The edit distance between two phone strings over the longer one's
// length: 0 the same phones, 1 nothing alike.
double PhoneDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 0;
  std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    next[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(row, next);
  }
  return static_cast<double>(row[b.size()]) / static_cast<double>(std::max(a.size(), b.size()));
}

// pocketsphinx logs through one handle for the whole process, and a decoder
// told to log to a file ("-logfn") closes and reopens that handle as it
// starts, while other decoders may be writing to it: two recognizers
// starting at once corrupted the C library's list of open files and hung.
// Its log is of no use to the program; it is switched off once, before
// any decoder starts.
void SilenceEngineLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

class sphinx : public Engine {
 public:
  sphinx(Options o, std::vector<DecoderSetting> overrides)
      : opt_(std::move(o)), overrides_(std::move(overrides)) {
    reaper_ = std::thread([this] { reap(); });
  }
  ~sphinx() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    reaper_.join();
    std::lock_guard lock(mu_);
    unloadLocked();
  }

  Result<Heard> Recognize(const Grammar& grammar,
                          std::span<const std::int16_t> samples) override {
    std::unique_lock lock(mu_);
    if (ps_ == nullptr) {
      if (Status st = loadLocked(); !st.ok()) return st.error();
    }
    if (grammar.JSGF() != jsgf_) {
      if (Status st = useGrammarLocked(grammar); !st.ok()) return st.error();
    }
    auto heard = decodeLocked(samples);
    lastUse_ = std::chrono::steady_clock::now();
    lock.unlock();
    cv_.notify_all();
    if (!heard.ok()) return heard.error();
    if (!opt_.Judge) {
      Heard h;
      h.Words = heard->Sentences.empty() ? "" : heard->Sentences[0].first;
      if (!h.Words.empty()) {
        h.Is = Verdict::Sure;
        h.Confidence = 1;
      }
      return h;
    }
    if (opt_.Observe) opt_.Observe(*heard);
    return Judge(*heard);
  }

  bool Loaded() override {
    std::lock_guard lock(mu_);
    return ps_ != nullptr;
  }

  std::vector<std::string> PronunciationsOf(const std::string& word) override {
    std::lock_guard lock(mu_);
    auto it = prons_.find(word);
    return it != prons_.end() ? it->second : std::vector<std::string>{};
  }

 private:
  // One pass of the current search over the recording: its best path's
  // sentence, acoustic score and frames of speech.
  struct segment {
    bool word;  // a word, not silence or noise
    int from, to;  // frames, both included
    double acoustic;
    std::string name;  // the word, or in the phone loop the phone
  };
  struct pass {
    std::string words;
    double acoustic = 0;
    int speech = 0;
    std::vector<segment> segments;
  };
  Result<pass> passLocked(std::span<const std::int16_t> samples) {
    if (ps_start_utt(ps_) < 0) return Error("voice: the recognizer did not start");
    ps_process_raw(ps_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(ps_);
    pass p;
    int32 score = 0;
    if (const char* hyp = ps_get_hyp(ps_, &score)) p.words = hyp;
    // Nothing heard has nothing to weigh; and the grammar's iterator over a
    // path of silence alone is never freed (pocketsphinx 5prealpha).
    if (p.words.empty()) return p;
    logmath_t* lm = ps_get_logmath(ps_);
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg != nullptr; seg = ps_seg_next(seg)) {
      int32 ascr = 0, lscr = 0, lback = 0;
      ps_seg_prob(seg, &ascr, &lscr, &lback);
      const double a = logmath_log_to_ln(lm, ascr) * kScoreScale;
      p.acoustic += a;
      const std::string_view w = ps_seg_word(seg);
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      // Silence, noise and breath are the model's fillers: "<sil>", "[NOISE]",
      // "++BREATH++", or "SIL" in the phone loop.
      const bool word = !w.empty() && w[0] != '<' && w[0] != '[' && w[0] != '+' && w != "SIL";
      if (word) p.speech += ef - sf + 1;
      p.segments.push_back({word, sf, ef, a, std::string(w)});
    }
    return p;
  }

  Result<Evidence> decodeLocked(std::span<const std::int16_t> samples) {
    Evidence e;
    e.Loud = Loudness(samples);
    auto g = passLocked(samples);
    if (!g.ok()) return g.error();
    e.Frames = ps_get_n_frames(ps_);
    e.Grammar = g->acoustic;
    e.SpeechFrames = g->speech;
    if (!g->words.empty()) e.Sentences.emplace_back(g->words, 0.0);
    if (!opt_.Judge || g->words.empty()) return e;
    if (phones_.empty()) return e;
    if (ps_set_search(ps_, phones_.c_str()) != 0) return e;
    auto p = passLocked(samples);
    ps_set_search(ps_, searchName_.c_str());
    if (!p.ok()) return p.error();
    e.Phones = p->acoustic;
    e.PhoneSpeech = p->speech;
    e.Loop = true;
    // The phone loop's score frame by frame (each phone's spread over its
    // frames), to weigh every word of the sentence on its own: chatter often
    // fits a command but for one word.
    std::vector<double> loop(static_cast<std::size_t>(std::max(e.Frames, 1)) + 1, 0.0);
    // (A segment may start before the first frame: pocketsphinx's -1.)
    for (const auto& seg : p->segments)
      for (int f = std::max(seg.from, 0); f <= seg.to && f < static_cast<int>(loop.size()) - 1; ++f)
        loop[static_cast<std::size_t>(f) + 1] += seg.acoustic / (seg.to - seg.from + 1);
    for (std::size_t f = 1; f < loop.size(); ++f) loop[f] += loop[f - 1];
    // The phones the loop heard against those the sentence is made of:
    // what is no command rarely sounds like the phones of the command it
    // was heard as.
    std::vector<std::string> heardPhones, sentencePhones;
    for (const auto& seg : p->segments)
      if (seg.word) heardPhones.push_back(seg.name);
    for (const auto& seg : g->segments) {
      if (!seg.word) continue;
      char* pron = ps_lookup_word(ps_, seg.name.c_str());
      if (pron == nullptr) continue;
      std::string_view rest(pron);
      while (!rest.empty()) {
        const auto space = rest.find(' ');
        if (space != 0) sentencePhones.emplace_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
      }
      std::free(pron);
    }
    e.PhoneDistance = PhoneDistance(heardPhones, sentencePhones);
    e.WorstWord = 1e9;
    for (const auto& seg : g->segments) {
      if (!seg.word) continue;
      const int from = std::max(seg.from, 0);
      const int to = std::min(seg.to, static_cast<int>(loop.size()) - 2);
      if (to < from) continue;
      const double there =
          loop[static_cast<std::size_t>(to) + 1] - loop[static_cast<std::size_t>(from)];
      e.WorstWord = std::min(e.WorstWord, (seg.acoustic - there) / (to - from + 1));
    }
    if (e.WorstWord > 1e8) e.WorstWord = -100;  // no word to weigh: the worst there is
    return e;
  }

  Status loadLocked() {
    std::error_code ec;
    if (!std::filesystem::exists(fileio::PathFromUTF8(opt_.ModelDir) / "mdef", ec))
      return Errorf("voice: the speech model is not installed ({})", opt_.ModelDir);
    auto dir = EnginePath(opt_.ModelDir);
    if (!dir.ok()) return dir.error();
    // The parser keeps pointers into its arguments: each lives as long as
    // the decoder (literals, the settings table, and these members).
    hmm_ = std::move(*dir);
    SilenceEngineLog();
    argv_ = {"-hmm", hmm_.c_str()};
    if (opt_.Decoder.empty()) {
      for (const auto& s : kDecoderSettings) {
        argv_.push_back(s.Name);
        argv_.push_back(s.Value);
        for (const auto& o : overrides_)
          if (std::string_view(o.Name) == s.Name) argv_.back() = o.Value;
      }
    } else {
      for (const auto& [name, value] : opt_.Decoder) {
        argv_.push_back(name.c_str());
        argv_.push_back(value.c_str());
      }
    }
    for (const auto& o : overrides_) {
      bool known = false;
      for (const auto& s : kDecoderSettings) known = known || std::string_view(o.Name) == s.Name;
      if (known) continue;
      argv_.push_back(o.Name);
      argv_.push_back(o.Value);
    }
    config_ = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv_.size()),
                             const_cast<char**>(argv_.data()), TRUE);
    if (config_ == nullptr) return Error("voice: the speech model could not be configured");
    ps_ = ps_init(config_);
    if (ps_ == nullptr) {
      cmd_ln_free_r(config_);
      config_ = nullptr;
      return Errorf("voice: the speech model in {} did not load", opt_.ModelDir);
    }
    // The phone loop that a sentence is weighed against. Without it (an
    // older model folder) every sentence is only Unsure.
    std::error_code ec2;
    if (opt_.Judge && !opt_.PhoneLM.empty() &&
        std::filesystem::exists(fileio::PathFromUTF8(opt_.PhoneLM), ec2)) {
      auto lmPath = EnginePath(opt_.PhoneLM);
      // The loop reads its settings as it is made. With the grammar's wide
      // beams and the model's context-dependent phones it took a hundred
      // times as long as the grammar's search; plain phones and narrower
      // beams take a third of it.
      cmd_ln_t* c = ps_get_config(ps_);
      const double beam = cmd_ln_float64_r(c, "-beam"), pbeam = cmd_ln_float64_r(c, "-pbeam");
      cmd_ln_set_float_r(c, "-beam", kLoopBeam);
      cmd_ln_set_float_r(c, "-pbeam", kLoopBeam);
      cmd_ln_set_int_r(c, "-allphone_ci", 1);
      if (lmPath.ok() && ps_set_allphone_file(ps_, kPhoneSearch, lmPath->c_str()) == 0)
        phones_ = kPhoneSearch;
      cmd_ln_set_float_r(c, "-beam", beam);
      cmd_ln_set_float_r(c, "-pbeam", pbeam);
      cmd_ln_set_int_r(c, "-allphone_ci", 0);
    }
    return OK();
  }

  void unloadLocked() {
    if (ps_ != nullptr) ps_free(ps_);
    if (config_ != nullptr) cmd_ln_free_r(config_);
    ps_ = nullptr;
    config_ = nullptr;
    phones_.clear();
    jsgf_.clear();
    added_.clear();
    GiveBackMemory();
  }

  Status useGrammarLocked(const Grammar& g) {
    // The loop of sounds' phones, and library words pronounced ahead.
    for (const auto& [w, p] : g.Pronunciations()) prons_.try_emplace(w, p);
    std::vector<std::string> missing;
    for (const auto& w : g.Words())
      if (!added_.contains(w) && !prons_.contains(w)) missing.push_back(w);
    if (!missing.empty()) {
      IPAFunc ipa;
      IPAsFunc ipas;
      if (!opt_.Espeak.empty()) {
        ipa = [this](std::string_view w) { return EspeakIPA(opt_.Espeak, w); };
        ipas = [this](const std::vector<std::string>& w) { return EspeakIPAs(opt_.Espeak, w); };
      }
      auto found = Pronounce(missing, opt_.DictPath, ipa, ipas);
      if (!found.ok()) return found.error().Wrap("voice: ");
      for (auto& [w, p] : *found) prons_[w] = std::move(p);
    }
    std::vector<std::pair<std::string, std::string>> toAdd;
    for (const auto& w : g.Words()) {
      if (added_.contains(w)) continue;
      const auto& p = prons_[w];
      for (std::size_t i = 0; i < p.size(); ++i)
        toAdd.emplace_back(i == 0 ? w : w + "(" + std::to_string(i + 1) + ")", p[i]);
      added_.insert(w);
    }
    for (std::size_t i = 0; i < toAdd.size(); ++i)
      if (ps_add_word(ps_, toAdd[i].first.c_str(), toAdd[i].second.c_str(),
                      i + 1 == toAdd.size()) < 0)
        return Errorf("voice: the word {} could not be added", toAdd[i].first);
    const std::string name = "g" + std::to_string(++generation_);
    if (Status st = setGrammarLocked(name, g.JSGF()); !st.ok()) return st;
    if (ps_set_search(ps_, name.c_str()) != 0) return Error("voice: the grammar could not be used");
    if (!searchName_.empty()) ps_unset_search(ps_, searchName_.c_str());
    searchName_ = name;
    jsgf_ = g.JSGF();
    return OK();
  }

  // ps_set_jsgf_string would do this in one call, but it never frees the
  // grammar it parsed: every change of deck or library would leak one.
  Status setGrammarLocked(const std::string& name, const std::string& text) {
    jsgf_t* parsed = jsgf_parse_string(text.c_str(), nullptr);
    if (parsed == nullptr) return Error("voice: the grammar did not load");
    Status st = OK();
    if (jsgf_rule_t* rule = jsgf_get_public_rule(parsed); rule == nullptr) {
      st = Error("voice: the grammar has no public rule");
    } else {
      fsg_model_t* fsg = jsgf_build_fsg(parsed, rule, ps_get_logmath(ps_),
                                        cmd_ln_float32_r(ps_get_config(ps_), "-lw"));
      // The decoder keeps its own reference to the search's model.
      if (fsg == nullptr || ps_set_fsg(ps_, name.c_str(), fsg) < 0)
        st = Error("voice: the grammar did not load");
      if (fsg != nullptr) fsg_model_free(fsg);
    }
    jsgf_grammar_free(parsed);
    return st;
  }

  // A plain flag under mu_, not a stop token: a stop callback's hand-over
  // runs through libstdc++'s semaphore, which can lose its wake-up
  // (GCC bug 98033), and then this join would never return.
  void reap() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (ps_ == nullptr) {
        cv_.wait(lock, [&] { return stopping_ || ps_ != nullptr; });
        continue;
      }
      const auto due = lastUse_ + opt_.Idle;
      if (std::chrono::steady_clock::now() >= due) {
        unloadLocked();
        searchName_.clear();
        continue;
      }
      cv_.wait_until(lock, due, [&] { return stopping_; });
    }
  }

  const Options opt_;
  const std::vector<DecoderSetting> overrides_;  // over kDecoderSettings
  std::mutex mu_;  // guards everything below; one recognition at a time
  std::condition_variable cv_;
  bool stopping_ = false;
  ps_decoder_t* ps_ = nullptr;
  cmd_ln_t* config_ = nullptr;
  std::string hmm_;                // the model folder as the engine opens it
  std::vector<const char*> argv_;  // config_'s arguments
  std::string jsgf_;        // the grammar in use
  std::string searchName_;  // its name in the decoder
  std::string phones_;      // the phone loop's search name; empty: none
  int generation_ = 0;
  std::set<std::string> added_;  // words in the decoder's dictionary
  // Pronunciations found so far; small, and kept when the model is dropped
  // so that a reload reads the dictionary only for new words.
  std::map<std::string, std::vector<std::string>> prons_;
  std::chrono::steady_clock::time_point lastUse_{};
  std::thread reaper_;  // last: stops before the members it reads go
};

// A path as UTF-8 text, which path::string() is not on Windows.
std::string Text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

Options DefaultOptions(const std::string& programDir) {
  namespace fs = std::filesystem;
  Options o;
  fs::path base = fileio::PathFromUTF8(proc::Env("VELTRANO_SPEECH_MODEL"));
  std::error_code ec;
  if (base.empty() && !programDir.empty() &&
      fs::exists(fileio::PathFromUTF8(programDir) / "speech" / "en-us", ec))
    base = fileio::PathFromUTF8(programDir) / "speech";
  if (base.empty()) base = fileio::PathFromUTF8(SystemModel());
  if (base.empty()) base = fileio::PathFromUTF8(programDir) / "speech";
  o.ModelDir = Text(base / "en-us");
  o.DictPath = Text(base / "cmudict-en-us.dict");
  o.PhoneLM = Text(base / "en-us-phone.lm.bin");
  o.Espeak = FindEspeak();
  if (std::string idle = proc::Env("VELTRANO_SPEECH_IDLE"); !idle.empty()) {
    char* end = nullptr;
    const double secs = std::strtod(idle.c_str(), &end);
    if (end != idle.c_str() && secs > 0)
      o.Idle = std::chrono::milliseconds(static_cast<long long>(secs * 1000));
  }
  return o;
}

std::unique_ptr<Engine> NewOnePass(Options options, std::vector<DecoderSetting> overrides) {
  return std::make_unique<sphinx>(std::move(options), std::move(overrides));
}

std::unique_ptr<Recognizer> NewRecognizer(Options options) {
  return NewTwoPass(options);
}

}  // namespace veltrano::speech
