#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/launch/spawn_posix.h"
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

}  // namespace

Result<std::vector<std::string>> EspeakIPAs(const std::string& program,
                                            const std::vector<std::string>& words) {
  for (const auto& w : words) VT_TRY(CheckWord(w));
  std::vector<std::string> out;
  out.reserve(words.size());
  for (std::size_t at = 0; at < words.size(); at += kPerRun) {
    const std::size_t n = std::min(kPerRun, words.size() - at);
    // Each word its own clause, which espeak-ng says as if alone and
    // answers on a line of its own. Still one argument after "--".
    std::string text;
    for (std::size_t i = at; i < at + n; ++i) text += (i > at ? ", " : "") + words[i];
    auto run = platform::runBrief({program, "-q", "--ipa", "-v", "en-us", "--", text},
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
    if (lines.size() == n) {
      for (auto& l : lines) out.push_back(std::move(l));
      continue;
    }
    for (std::size_t i = at; i < at + n; ++i) {
      auto one = EspeakIPA(program, words[i]);
      out.push_back(one.ok() ? std::move(*one) : std::string());
    }
  }
  return out;
}

Result<std::string> EspeakIPA(const std::string& program, std::string_view word) {
  VT_TRY(CheckWord(word));
  // The word goes as one argument after "--": no shell sees it, and it can
  // never be read as an option.
  auto run = platform::runBrief({program, "-q", "--ipa", "-v", "en-us", "--", std::string(word)},
                                std::chrono::seconds(5), true);
  if (!run.ok()) return run.error().Wrap("pronunciation: ");
  if (!run->exit.exited || run->exit.code != 0)
    return Errorf("pronunciation: {} failed for {}", program, word);
  std::string out = Trim(run->output);
  if (out.empty()) return Errorf("pronunciation: no phonemes for {}", word);
  return out;
}

}  // namespace veltrano::speech
