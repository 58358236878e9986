#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/proc/spawn_posix.h"
#include "internal/speech/pronounce.h"

namespace veltrano::speech {

namespace {

Status CheckWord(std::string_view word) {
  if (word.empty() || word.size() > 64) return Error("pronunciation: word of 1 to 64 letters");
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || c == '\'')) return Errorf("pronunciation: not a word: {}", word);
  return OK();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t a = 0;
  while (a < s.size() && (s[a] == '\n' || s[a] == ' ')) ++a;
  return s.substr(a);
}

constexpr std::size_t kPerRun = 200;
// proc::RunBrief keeps the first 4 KiB of what a run prints, and espeak-ng's IPA
// takes about two bytes a letter: a run's words hold at most this many
// letters, so that its whole answer is kept. (Made-up names fill 4 KiB
// well before 200 words; a cut answer was asked again word by word, a
// thousand runs for a big deck.)
constexpr std::size_t kLettersPerRun = 1200;
constexpr std::size_t kRunsAtOnce = 4;

// The answer of one run for words[at, at + n), a line each; empty when the
// run failed or its lines do not line up with the words.
std::vector<std::string> Run(const std::string& program, const std::vector<std::string>& words,
                             std::size_t at, std::size_t n) {
  // Each word its own clause, which espeak-ng says as if alone and answers
  // on a line of its own. Still one argument after "--".
  std::string text;
  for (std::size_t i = at; i < at + n; ++i) text += (i > at ? ", " : "") + words[i];
  auto run = proc::RunBrief({program, "-q", "--ipa", "-v", "en-us", "--", text},
                                std::chrono::seconds(20), true);
  std::vector<std::string> lines;
  if (run.ok() && run->exit.exited && run->exit.code == 0) {
    std::size_t start = 0;
    const std::string& o = run->output;
    while (start < o.size()) {
      std::size_t end = o.find('\n', start);
      if (end == std::string::npos) end = o.size();
      if (std::string line = Trim(o.substr(start, end - start)); !line.empty())
        lines.push_back(std::move(line));
      start = end + 1;
    }
  }
  if (lines.size() != n) lines.clear();
  return lines;
}

// Appends the answers for words[at, at + n): a run that does not line up
// is asked again in halves, so that one odd word costs a few more runs,
// not one per word.
void Ask(const std::string& program, const std::vector<std::string>& words, std::size_t at,
         std::size_t n, std::vector<std::string>& out) {
  if (n == 1) {
    auto one = EspeakIPA(program, words[at]);
    out.push_back(one.ok() ? std::move(*one) : std::string());
    return;
  }
  if (auto lines = Run(program, words, at, n); !lines.empty()) {
    for (auto& l : lines) out.push_back(std::move(l));
    return;
  }
  Ask(program, words, at, n / 2, out);
  Ask(program, words, at + n / 2, n - n / 2, out);
}

}  // namespace

Result<std::vector<std::string>> EspeakIPAs(const std::string& program,
                                            const std::vector<std::string>& words) {
  for (const auto& w : words) VT_TRY(CheckWord(w));
  // The runs, then up to kRunsAtOnce of them at a time: a run is mostly
  // espeak-ng's own start, which several cores share well.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t at = 0; at < words.size();) {
    std::size_t n = 0, letters = 0;
    while (at + n < words.size() && n < kPerRun &&
           (n == 0 || letters + words[at + n].size() <= kLettersPerRun))
      letters += words[at + n++].size();
    runs.emplace_back(at, n);
    at += n;
  }
  std::vector<std::vector<std::string>> answers(runs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < runs.size();)
      Ask(program, words, runs[i].first, runs[i].second, answers[i]);
  };
  {
    std::vector<std::jthread> helpers;
    try {
      for (std::size_t i = 1; i < std::min(kRunsAtOnce, runs.size()); ++i)
        helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the runs left go one after another here.
    }
    work();
  }
  std::vector<std::string> out;
  out.reserve(words.size());
  for (auto& a : answers)
    for (auto& l : a) out.push_back(std::move(l));
  return out;
}

Result<std::string> EspeakIPA(const std::string& program, std::string_view word) {
  VT_TRY(CheckWord(word));
  // The word goes as one argument after "--": no shell sees it, and it can
  // never be read as an option.
  auto run = proc::RunBrief({program, "-q", "--ipa", "-v", "en-us", "--", std::string(word)},
                                std::chrono::seconds(5), true);
  if (!run.ok()) return run.error().Wrap("pronunciation: ");
  if (!run->exit.exited || run->exit.code != 0)
    return Errorf("pronunciation: {} failed for {}", program, word);
  std::string out = Trim(run->output);
  if (out.empty()) return Errorf("pronunciation: no phonemes for {}", word);
  return out;
}

}  // namespace veltrano::speech
