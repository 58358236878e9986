#include "internal/speech/twopass.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/speech/names.h"
#include "internal/speech/words.h"

namespace veltrano::speech {

namespace {

std::string Join(const std::vector<std::string>& words, std::size_t from = 0,
                 std::size_t to = SIZE_MAX) {
  std::string s;
  for (std::size_t i = from; i < std::min(to, words.size()); ++i) {
    if (!s.empty()) s += ' ';
    s += words[i];
  }
  return s;
}

// Whether `part` is a run of whole words of `words`.
bool Holds(const std::vector<std::string>& words, const std::vector<std::string>& part) {
  if (part.empty() || part.size() > words.size()) return false;
  for (std::size_t i = 0; i + part.size() <= words.size(); ++i)
    if (std::equal(part.begin(), part.end(), words.begin() + static_cast<long>(i))) return true;
  return false;
}

class twoPass : public Recognizer {
 public:
  twoPass(std::unique_ptr<Recognizer> sounds, std::unique_ptr<Engine> names,
          TwoPassSettings s)
      : sounds_(std::move(sounds)), names_(std::move(names)), settings_(s) {}

  Result<Heard> Recognize(const Grammar& grammar, std::span<const std::int16_t> samples) override {
    const NameIndex* index = grammar.Index();
    if (index == nullptr) return names_->Recognize(grammar, samples);
    auto first = sounds_->Recognize(grammar, samples);
    if (!first.ok()) return first;
    std::vector<std::uint8_t> phones;
    std::vector<std::string> verb;  // the words before the run of phones
    for (auto& w : SplitWords(first->Words)) {
      if (const int p = PhoneOfWord(w); p >= 0)
        phones.push_back(static_cast<std::uint8_t>(p));
      else if (phones.empty())
        verb.push_back(std::move(w));
    }
    // Nothing of the library: the deck's sentences are heard again by the
    // engine whose settings were chosen for them.
    if (phones.empty()) return names_->Recognize(grammar.Narrowed({}, false), samples);

    const auto near = index->Nearest(phones, settings_.Candidates);
    std::vector<std::string> names;
    names.reserve(near.size());
    for (const auto& m : near) names.push_back(m.Name);
    auto second = names_->Recognize(grammar.Narrowed(names, true), samples);
    if (!second.ok() || second->Words.empty()) return second;
    // The name it heard, the longest that fits the words: one of the
    // library's candidates, or a deck name.
    const auto words = SplitWords(second->Words);
    std::size_t heardLen = 0;
    float distance = 0;
    float farthest = settings_.MaxOtherDistance;
    for (std::size_t i = 0; i < near.size(); ++i) {
      const auto spoken = SpokenWords(near[i].Name);
      if (spoken.size() > heardLen && Holds(words, spoken)) {
        heardLen = spoken.size();
        distance = near[i].Distance;
        farthest = i < settings_.CloseRanks ? settings_.MaxDistance : settings_.MaxOtherDistance;
      }
    }
    if (heardLen == 0) {
      for (const auto& name : grammar.DeckNames()) {
        const auto spoken = SpokenWords(name);
        if (spoken.size() <= heardLen || !Holds(words, spoken)) continue;
        std::vector<std::uint8_t> own;
        for (const auto& w : spoken) {
          const auto prons = names_->PronunciationsOf(w);
          if (prons.empty()) continue;
          for (auto p : PhoneIDs(prons.front())) own.push_back(p);
        }
        heardLen = spoken.size();
        distance = PhoneDistance(phones, own);
        farthest = settings_.MaxDeckDistance;

      }
    }
    if (heardLen == 0 || distance <= farthest) return second;
    // The nearest game sounds too far from what was said: not that game,
    // nothing, with it as a hint.
    Heard none;
    none.Hint = Join(verb) + " " + Join(SpokenWords(near.front().Name));
    return none;
  }

  bool Loaded() override { return sounds_->Loaded() || names_->Loaded(); }

 private:
  std::unique_ptr<Recognizer> sounds_;
  std::unique_ptr<Engine> names_;
  const TwoPassSettings settings_;
};

}  // namespace

std::vector<DecoderSetting> SoundsSettings() {
  return {{"-beam", "1e-40"}, {"-pbeam", "1e-40"}, {"-wbeam", "1e-30"}, {"-topn", "4"}};
}

std::unique_ptr<Recognizer> NewTwoPass(std::unique_ptr<Recognizer> sounds,
                                       std::unique_ptr<Engine> names,
                                       TwoPassSettings settings) {
  return std::make_unique<twoPass>(std::move(sounds), std::move(names), settings);
}

std::unique_ptr<Recognizer> NewTwoPass(const Options& options, TwoPassSettings settings) {
  // The first pass only finds the name's sounds: the verdict is the second
  // pass's, so the first skips the phone loop it would be weighed against.
  Options sounds = options;
  sounds.Judge = false;
  sounds.Observe = nullptr;
  return NewTwoPass(NewOnePass(sounds, SoundsSettings()), NewOnePass(options), settings);
}

}  // namespace veltrano::speech
