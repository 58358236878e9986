#include <chrono>

#include "internal/platform/launch/spawn_posix.h"
#include "internal/speech/pronounce.h"

namespace veltrano::speech {

Result<std::string> EspeakIPA(const std::string& program, std::string_view word) {
  if (word.empty() || word.size() > 64) return Error("pronunciation: word of 1 to 64 letters");
  for (char c : word)
    if (!((c >= 'a' && c <= 'z') || c == '\'')) return Errorf("pronunciation: not a word: {}", word);
  // The word goes as one argument after "--": no shell sees it, and it can
  // never be read as an option.
  auto run = platform::runBrief({program, "-q", "--ipa", "-v", "en-us", "--", std::string(word)},
                                std::chrono::seconds(5), true);
  if (!run.ok()) return run.error().Wrap("pronunciation: ");
  if (!run->exit.exited || run->exit.code != 0)
    return Errorf("pronunciation: {} failed for {}", program, word);
  std::string out = run->output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && (out.front() == '\n' || out.front() == ' ')) out.erase(0, 1);
  if (out.empty()) return Errorf("pronunciation: no phonemes for {}", word);
  return out;
}

}  // namespace veltrano::speech
