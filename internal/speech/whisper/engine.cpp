// whisper.cpp behind Recognizer. Built only where the library was found
// (scripts/whisper-deps); internal/speech/whisper_choose.cpp answers for
// builds without it.

#include <whisper.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "internal/base/fileio.h"
#include "internal/base/memory.h"
#include "internal/speech/audio.h"
#include "internal/speech/nearest.h"
#include "internal/speech/whisper.h"
#include "internal/speech/words.h"

namespace veltrano::speech {

namespace {

// The cores this process may run on, which under taskset or a container's
// limits is fewer than the machine has.
int UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void Quiet(enum ggml_log_level, const char*, void*) {}

// Words that tell Whisper what it is likely to hear: the deck's names, the
// pages and the platforms, and the verbs. The library is too big for the
// prompt (Whisper keeps at most 224 of its tokens); its names are found by
// the nearest sentence instead.
std::string PromptOf(const Sentences& s) {
  std::string p = "Open, play, volume up, mute";
  constexpr std::size_t kMaxChars = 600;  // about 150 tokens
  for (const char* rule : {"deckname", "pagename", "platform"})
    for (const auto& name : s.Rule(rule)) {
      if (p.size() + name.size() + 2 > kMaxChars) break;
      p += ", " + name;
    }
  return p + ".";
}

// A token's text as compared for repeats: lower case, without its space.
std::string Plain(whisper_context* ctx, whisper_token t) {
  std::string s;
  for (const char* c = whisper_token_to_str(ctx, t); c != nullptr && *c != 0; ++c)
    if (*c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return s;
}

// Whisper looking at the few seconds of a command, not at its 30 s window,
// does not see where the words end: it says them again and again ("Mute,
// mute, mute, ...") until its token limit. A command is one sentence said
// once, so the text ends at a full stop or where it starts to repeat.
void EndAtRepeat(whisper_context* ctx, whisper_state*, const whisper_token_data* tokens,
                 int n, float* logits, void*) {
  if (n == 0) return;
  const whisper_token eot = whisper_token_eot(ctx);
  bool end = false;
  const std::string last = Plain(ctx, tokens[n - 1].id);
  if (!last.empty() && (last.back() == '.' || last.back() == '?' || last.back() == '!')) end = true;
  // A word and its comma said twice ("Open, open, wild ...") may be how
  // Whisper heard a stutter: only three times is a loop.
  for (int p = 1; !end && p <= 12; ++p) {
    const int copies = p <= 2 ? 3 : 2;
    if (copies * p > n) break;
    bool same = true;
    for (int c = 1; same && c < copies; ++c)
      for (int k = 0; same && k < p; ++k)
        same = Plain(ctx, tokens[n - 1 - k].id) == Plain(ctx, tokens[n - 1 - c * p - k].id);
    end = same;
  }
  if (!end) return;
  const int vocab = whisper_n_vocab(ctx);
  for (int i = 0; i < vocab; ++i)
    if (i != eot) logits[i] = -INFINITY;
}

// The text up to where its words start again: what EndAtRepeat leaves of a
// repeat (the second copy) goes. Runs of one word ("open open") stay
// unless said three times.
std::string FirstSaying(const std::string& text) {
  std::vector<std::string> words, raw;
  std::string cur, curRaw;
  auto flush = [&] {
    if (!curRaw.empty()) {
      words.push_back(cur);
      raw.push_back(curRaw);
    }
    cur.clear();
    curRaw.clear();
  };
  for (char c : text) {
    if (c == ' ') {
      flush();
      continue;
    }
    curRaw += c;
    if (std::isalnum(static_cast<unsigned char>(c)))
      cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  flush();
  const std::size_t n = words.size();
  std::size_t keep = n, bestEnd = n + 1;
  for (std::size_t s = 0; s < n; ++s)
    for (std::size_t p = 1; s + 2 * p <= n; ++p) {
      bool same = std::equal(words.begin() + s, words.begin() + s + p, words.begin() + s + p);
      if (same && p == 1) same = s + 3 <= n && words[s + 2] == words[s];
      if (same && s + 2 * p < bestEnd) {
        bestEnd = s + 2 * p;
        keep = s + p;
      }
    }
  std::string out;
  for (std::size_t i = 0; i < keep; ++i) out += (i ? " " : "") + raw[i];
  return out;
}

// Letters inserted, dropped or changed between a text and a sentence, both
// compared in spoken words.
std::size_t LetterEdits(const std::string& text, const std::string& words) {
  std::string a, b;
  for (const auto& w : SpokenWords(text)) a += w + ' ';
  for (const auto& w : SpokenWords(words)) b += w + ' ';
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

class whisperRecognizer : public Recognizer {
 public:
  explicit whisperRecognizer(WhisperOptions o) : opt_(std::move(o)) {
    if (opt_.Threads <= 0) opt_.Threads = std::min(4, UsableCores());
    reaper_ = std::thread([this] { reap(); });
  }
  ~whisperRecognizer() override {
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
    // The other recognizer's sentence, weighed below with the others.
    // It hears the same audio meanwhile, on a thread of its own: its
    // decoder and Whisper's encoder share the cores instead of taking
    // turns. (Declared before the lock, whose end comes first on an early
    // return; the future's end then waits for it.)
    std::future<Result<Heard>> also;
    if (opt_.Also != nullptr)
      also = std::async(std::launch::async,
                        [&] { return opt_.Also->Recognize(grammar, samples); });
    std::unique_lock lock(mu_);
    if (ctx_ == nullptr) {
      if (Status st = loadLocked(); !st.ok()) return st.error();
    }
    if (sentences_ == nullptr || grammar.JSGF() != jsgf_) {
      sentences_ = std::make_unique<Sentences>(grammar);
      prompt_ = PromptOf(*sentences_);
      jsgf_ = grammar.JSGF();
    }
    // Whisper wants at least a second of audio; quiet is added after.
    std::vector<float> pcm(std::max<std::size_t>(samples.size(), kSampleRate + kSampleRate / 10));
    for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = samples[i] / 32768.0f;

    whisper_full_params p = whisper_full_default_params(
        opt_.Beam > 1 ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
    p.n_threads = opt_.Threads;
    p.language = "en";
    p.detect_language = false;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = true;
    p.single_segment = true;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.print_special = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.temperature = 0;
    p.temperature_inc = 0;  // no second try at a higher temperature: one pass, one time
    p.max_tokens = 48;      // a command is a few words; a loop of made-up text stops here
    p.beam_search.beam_size = std::max(1, opt_.Beam);
    p.greedy.best_of = 1;
    p.logits_filter_callback = EndAtRepeat;
    if (opt_.Prompt) p.initial_prompt = prompt_.c_str();
    if (opt_.Context.count() > 0) {
      // The encoder's frames are 20 ms each; Whisper's window holds 1500.
      const long long ms = static_cast<long long>(pcm.size()) * 1000 / kSampleRate +
                           opt_.Context.count();
      p.audio_ctx = static_cast<int>(std::clamp<long long>(ms / 20, 64, 1500));
    }
    if (whisper_full(ctx_, p, pcm.data(), static_cast<int>(pcm.size())) != 0) {
      lastUse_ = std::chrono::steady_clock::now();
      return Error("voice: the neural recognizer failed on this recording");
    }
    WhisperEvidence ev;
    double logSum = 0;
    int tokens = 0;
    const whisper_token eot = whisper_token_eot(ctx_);
    for (int s = 0; s < whisper_full_n_segments(ctx_); ++s) {
      ev.Text += whisper_full_get_segment_text(ctx_, s);
      if (s == 0) ev.NoSpeech = whisper_full_get_segment_no_speech_prob(ctx_, s);
      for (int k = 0; k < whisper_full_n_tokens(ctx_, s); ++k) {
        const whisper_token_data d = whisper_full_get_token_data(ctx_, s, k);
        if (d.id >= eot) continue;  // special tokens say nothing of the words
        logSum += d.plog;
        ++tokens;
      }
    }
    ev.Text = FirstSaying(ev.Text);
    ev.LogProb = tokens > 0 ? static_cast<float>(logSum / tokens) : -10.0f;
    // Two candidates: the sentence nearest to what Whisper wrote freely,
    // and the one Whisper writes when held to the grammar; the one that
    // fits the audio better is taken.
    const Nearest near = sentences_->Find(ev.Text);
    startLogits_.clear();
    if (!near.Words.empty()) {
      // As Whisper would write the sentence: a capital and a full stop,
      // numbers in digits or in words, whichever fits better.
      auto sentence = [](std::string t) {
        t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
        return t + ".";
      };
      const std::string written = sentence(grammar.Written(near.Words));
      ev.Nearest = near.Words;
      ev.Fit = ForcedLogProbLocked(written);
      if (const std::string spoken = sentence(near.Words); spoken != written)
        ev.Fit = std::max(ev.Fit, ForcedLogProbLocked(spoken));
      // Where Whisper's own text is the sentence, its way of writing it
      // ("play pause,") is the one to weigh: a capital and a full stop it
      // did not choose would make the fit look poor.
      if (near.Edits == 0) {
        std::string own = ev.Text;
        while (!own.empty() && own.front() == ' ') own.erase(own.begin());
        if (!own.empty()) ev.Fit = std::max(ev.Fit, ForcedLogProbLocked(own));
      }
      ev.Free = {ev.Nearest, ev.Fit};
      ev.FreeEdits = near.Edits;
    }
    std::string other;  // the candidate not taken
    if (opt_.Held) {
      const auto [held, fit] = DecodeInGrammarLocked(*sentences_);
      std::string words;
      for (const auto& w : SpokenWords(held)) words += (words.empty() ? "" : " ") + w;
      ev.Held = {words, words.empty() ? -10.0f : fit};
      if (!words.empty() && words == ev.Nearest) ev.Fit = std::max(ev.Fit, fit);
      if (!words.empty() && words != ev.Nearest) {
        if (ev.Nearest.empty() || fit > ev.Fit) {
          if (!ev.Nearest.empty()) other = ev.Nearest;
          ev.Nearest = words;
          ev.Fit = fit;
        } else {
          other = words;
        }
      }
    }
    std::string second;
    if (also.valid()) {
      if (auto h = also.get(); h.ok()) {
        second = h->Words;
        ev.AlsoIs = h->Is;
        ev.AlsoConfidence = h->Confidence;
      }
    }
    if (!second.empty()) {
      float fit = -10;
      if (second == ev.Free.Words) {
        fit = ev.Free.Fit;
      } else if (second == ev.Held.Words) {
        fit = ev.Held.Fit;
      } else {
        auto sentence = [](std::string t) {
          t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
          return t + ".";
        };
        const std::string written = sentence(grammar.Written(second));
        fit = ForcedLogProbLocked(written);
        if (const std::string spoken = sentence(second); spoken != written)
          fit = std::max(fit, ForcedLogProbLocked(spoken));
      }
      ev.Also = {second, fit};
    }
    if (!second.empty() && second != ev.Nearest && second != other) {
      const float fit = ev.Also.Fit;
      if (ev.Nearest.empty() || fit > ev.Fit) {
        if (!ev.Nearest.empty()) other = ev.Nearest;
        ev.Nearest = second;
        ev.Fit = fit;
      }
    }
    if (!ev.Nearest.empty()) {
      ev.Agree = (ev.Free.Words == ev.Nearest) + (ev.Held.Words == ev.Nearest) +
                 (ev.Also.Words == ev.Nearest) * (ev.AlsoIs == Verdict::Sure ? 2 : 1);
    }
    ev.Letters = near.Letters;
    ev.Edits = ev.Nearest == near.Words ? near.Edits : LetterEdits(ev.Text, ev.Nearest);
    Heard heard;
    heard.Is = WhisperVerdict(ev, opt_.Thresholds, &heard.Confidence);
    if (heard.Is == Verdict::None) {
      if (!ev.Nearest.empty() && ev.Edits <= ev.Letters / 2) heard.Hint = ev.Nearest;
    } else {
      heard.Words = ev.Nearest;
      if (!other.empty()) heard.Alternatives.push_back(other);
    }
    lastUse_ = std::chrono::steady_clock::now();
    lock.unlock();
    cv_.notify_all();
    if (opt_.OnEvidence) opt_.OnEvidence(ev);
    return heard;
  }

  // The decoder's start for this recording, as for the free text: the
  // prompt, then English transcription without timestamps. Decoded once
  // per recording; what follows is decoded after it.
  bool startLocked() {
    if (!startLogits_.empty()) return true;
    const int vocab = whisper_n_vocab(ctx_);
    std::vector<whisper_token> start;
    if (opt_.Prompt) {
      std::vector<whisper_token> prompt(256);
      const int k = whisper_tokenize(ctx_, (" " + prompt_).c_str(), prompt.data(),
                                     static_cast<int>(prompt.size()));
      if (k > 0) {
        start.push_back(whisper_token_prev(ctx_));
        start.insert(start.end(), prompt.begin(), prompt.begin() + std::min(k, 200));
      }
    }
    start.insert(start.end(), {whisper_token_sot(ctx_),
                               whisper_token_lang(ctx_, whisper_lang_id("en")),
                               whisper_token_transcribe(ctx_), whisper_token_not(ctx_)});
    if (whisper_decode(ctx_, start.data(), static_cast<int>(start.size()), 0, opt_.Threads) != 0)
      return false;
    startLen_ = static_cast<int>(start.size());
    const float* l = whisper_get_logits(ctx_);
    startLogits_.assign(l, l + vocab);
    return true;
  }

  // The mean log-probability of Whisper writing `text` for the audio it
  // last encoded, and then ending: how well a sentence of the grammar
  // fits the audio, in Whisper's own terms. Text said beyond the sentence
  // ("play the last game" for "that was a great game") makes the ending
  // unlikely. The decoder starts as it did for the free text, after the
  // same prompt; that start is decoded once per recording.
  float ForcedLogProbLocked(const std::string& text) {
    std::vector<whisper_token> said(96);
    const int n = whisper_tokenize(ctx_, (" " + text).c_str(), said.data(),
                                   static_cast<int>(said.size()));
    if (n <= 0) return -10;
    said.resize(static_cast<std::size_t>(n));
    said.push_back(whisper_token_eot(ctx_));
    const int vocab = whisper_n_vocab(ctx_);
    if (!startLocked()) return -10;
    auto logProb = [&](const float* logits, whisper_token t) {
      float top = logits[0];
      for (int k = 1; k < vocab; ++k) top = std::max(top, logits[k]);
      double z = 0;
      for (int k = 0; k < vocab; ++k) z += std::exp(static_cast<double>(logits[k] - top));
      return static_cast<double>(logits[t] - top) - std::log(z);
    };
    double sum = logProb(startLogits_.data(), said[0]);
    for (std::size_t i = 1; i < said.size(); ++i) {
      if (whisper_decode(ctx_, &said[i - 1], 1, startLen_ + static_cast<int>(i) - 1,
                         opt_.Threads) != 0)
        return -10;
      sum += logProb(whisper_get_logits(ctx_), said[i]);
    }
    return static_cast<float>(sum / static_cast<double>(said.size()));
  }

  // Whisper's words held to the grammar: greedy decoding in which each
  // step takes Whisper's likeliest token that keeps the text inside a
  // sentence of the grammar, and the end only where a sentence ends. The
  // sentence comes with its mean log-probability (its fit, as for
  // ForcedLogProbLocked). Case, spaces and punctuation are Whisper's to
  // choose; digits are not in the grammar, whose numbers are words.
  std::pair<std::string, float> DecodeInGrammarLocked(const Sentences& s) {
    const int vocab = whisper_n_vocab(ctx_);
    const whisper_token eot = whisper_token_eot(ctx_);
    if (!startLocked()) return {"", -10};
    struct cursor {
      Sentences::Position at;
      bool started = false;  // a letter was written
      bool gap = false;      // the last word ended (a space or punctuation since)
      bool mark = false;     // and punctuation ended it
    };
    // The cursor after a token's text, or none when it leaves the grammar:
    // a word ends only where the grammar's word does, and one mark at most
    // follows it (no loop of commas).
    auto feed = [&](cursor c, const char* text) -> std::optional<cursor> {
      for (const char* p = text; *p != 0; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (std::isalpha(ch) || ch == '\'') {
          c.at = s.Step(c.at, static_cast<char>(std::tolower(ch)));
          c.started = true;
          c.gap = c.mark = false;
          if (c.at.empty()) return std::nullopt;
        } else if (ch == ' ' || ch == ',' || ch == '.' || ch == '!' || ch == '?' || ch == '-') {
          const bool isMark = ch != ' ';
          if (!c.started) {
            if (isMark) return std::nullopt;
            continue;
          }
          if (!c.gap) {
            c.at = s.Step(c.at, ' ');
            if (c.at.empty()) return std::nullopt;
            c.gap = true;
          } else if (isMark && c.mark) {
            return std::nullopt;
          }
          c.mark = c.mark || isMark;
        } else {
          return std::nullopt;
        }
      }
      return c;
    };
    cursor cur{s.Start(), false, false, false};
    std::string words;
    std::vector<float> logits = startLogits_;
    std::vector<int> order(static_cast<std::size_t>(vocab));
    double sum = 0;
    int steps = 0;
    for (; steps < 40; ++steps) {
      float top = logits[0];
      for (int k = 1; k < vocab; ++k) top = std::max(top, logits[static_cast<std::size_t>(k)]);
      double z = 0;
      for (int k = 0; k < vocab; ++k)
        z += std::exp(static_cast<double>(logits[static_cast<std::size_t>(k)] - top));
      for (int k = 0; k < vocab; ++k) order[static_cast<std::size_t>(k)] = k;
      std::partial_sort(order.begin(), order.begin() + 2000, order.end(), [&](int a, int b) {
        return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)];
      });
      whisper_token chosen = -1;
      std::optional<cursor> after;
      for (int i = 0; i < 2000 && chosen < 0; ++i) {
        const whisper_token t = order[static_cast<std::size_t>(i)];
        if (t == eot) {
          if (!cur.started) continue;
          if (s.Ends(cur.gap ? cur.at : s.Step(cur.at, ' '))) chosen = t;
          continue;
        }
        if (t > eot) continue;  // other special tokens
        if (auto c = feed(cur, whisper_token_to_str(ctx_, t)); c && c->started) {
          chosen = t;
          after = c;
        }
      }
      if (chosen < 0) return {"", -10};  // nothing Whisper would write fits
      sum += static_cast<double>(logits[static_cast<std::size_t>(chosen)] - top) - std::log(z);
      if (chosen == eot) break;
      cur = *after;
      words += whisper_token_to_str(ctx_, chosen);
      if (whisper_decode(ctx_, &chosen, 1, startLen_ + steps, opt_.Threads) != 0) return {"", -10};
      const float* l = whisper_get_logits(ctx_);
      logits.assign(l, l + vocab);
    }
    if (steps >= 40) return {"", -10};
    return {words, static_cast<float>(sum / (steps + 1))};
  }

  bool Loaded() override {
    std::lock_guard lock(mu_);
    return ctx_ != nullptr;
  }

 private:
  static constexpr std::size_t kSampleRate = speech::kSampleRate;

  Status loadLocked() {
    std::error_code ec;
    const auto path = fileio::PathFromUTF8(opt_.Model);
    if (opt_.Model.empty() || !std::filesystem::is_regular_file(path, ec))
      return Errorf("voice: the neural speech model is not installed ({})", opt_.Model);
    whisper_log_set(Quiet, nullptr);
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    ctx_ = whisper_init_from_file_with_params(opt_.Model.c_str(), cp);
    if (ctx_ == nullptr)
      return Errorf("voice: the neural speech model {} did not load", opt_.Model);
    return OK();
  }

  void unloadLocked() {
    if (ctx_ != nullptr) whisper_free(ctx_);
    ctx_ = nullptr;
    sentences_.reset();
    jsgf_.clear();
    GiveBackMemory();
  }

  void reap() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (ctx_ == nullptr) {
        cv_.wait(lock, [&] { return stopping_ || ctx_ != nullptr; });
        continue;
      }
      const auto due = lastUse_ + opt_.Idle;
      if (std::chrono::steady_clock::now() >= due) {
        unloadLocked();
        continue;
      }
      cv_.wait_until(lock, due, [&] { return stopping_; });
    }
  }

  WhisperOptions opt_;
  std::mutex mu_;  // guards everything below; one recognition at a time
  std::condition_variable cv_;
  bool stopping_ = false;
  whisper_context* ctx_ = nullptr;
  std::string jsgf_;  // the grammar that sentences_ holds
  std::unique_ptr<Sentences> sentences_;
  std::string prompt_;
  std::vector<float> startLogits_;  // the decoder's first logits for this recording
  int startLen_ = 0;                // the tokens before them
  std::chrono::steady_clock::time_point lastUse_{};
  std::thread reaper_;  // last: stops before the members it reads go
};

}  // namespace

bool WhisperBuilt() { return true; }

std::unique_ptr<Recognizer> NewWhisperRecognizer(WhisperOptions options) {
  return std::make_unique<whisperRecognizer>(std::move(options));
}

}  // namespace veltrano::speech
