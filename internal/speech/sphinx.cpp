// pocketsphinx (5prealpha, Debian's libpocketsphinx3 on Linux, the same
// source cross-built on Windows) behind Recognizer. What differs between the
// two is in sphinx_platform.h.

#include <fsg_model.h>
#include <jsgf.h>
#include <pocketsphinx.h>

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
#include "internal/speech/decoder.h"
#include "internal/speech/pronounce.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/sphinx_platform.h"
#include "internal/speech/twopass.h"

namespace veltrano::speech {

namespace {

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
    Heard heard;
    if (ps_start_utt(ps_) < 0) return Error("voice: the recognizer did not start");
    ps_process_raw(ps_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(ps_);
    int32 score = 0;
    if (const char* hyp = ps_get_hyp(ps_, &score)) heard.Words = hyp;
    if (!heard.Words.empty()) {
      heard.Is = Verdict::Sure;
      heard.Confidence = 1;
    }
    lastUse_ = std::chrono::steady_clock::now();
    lock.unlock();
    cv_.notify_all();
    return heard;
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
  Status loadLocked() {
    std::error_code ec;
    if (!std::filesystem::exists(fileio::PathFromUTF8(opt_.ModelDir) / "mdef", ec))
      return Errorf("voice: the speech model is not installed ({})", opt_.ModelDir);
    auto dir = EnginePath(opt_.ModelDir);
    if (!dir.ok()) return dir.error();
    // The parser keeps pointers into its arguments: each lives as long as
    // the decoder (literals, the settings table, and these members).
    hmm_ = std::move(*dir);
    argv_ = {"-hmm", hmm_.c_str(), "-logfn", kNullLog};
    for (const auto& s : kDecoderSettings) {
      argv_.push_back(s.Name);
      argv_.push_back(s.Value);
      for (const auto& o : overrides_)
        if (std::string_view(o.Name) == s.Name) argv_.back() = o.Value;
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
    return OK();
  }

  void unloadLocked() {
    if (ps_ != nullptr) ps_free(ps_);
    if (config_ != nullptr) cmd_ln_free_r(config_);
    ps_ = nullptr;
    config_ = nullptr;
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
  fs::path base = fileio::PathFromUTF8(Env("VELTRANO_SPEECH_MODEL"));
  std::error_code ec;
  if (base.empty() && !programDir.empty() &&
      fs::exists(fileio::PathFromUTF8(programDir) / "speech" / "en-us", ec))
    base = fileio::PathFromUTF8(programDir) / "speech";
  if (base.empty()) base = fileio::PathFromUTF8(SystemModel());
  if (base.empty()) base = fileio::PathFromUTF8(programDir) / "speech";
  o.ModelDir = Text(base / "en-us");
  o.DictPath = Text(base / "cmudict-en-us.dict");
  o.Espeak = FindEspeak();
  if (std::string idle = Env("VELTRANO_SPEECH_IDLE"); !idle.empty()) {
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
