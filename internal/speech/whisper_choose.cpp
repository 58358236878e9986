// The choice between the recognizers, and the verdict on Whisper's
// evidence: in every build, with or without whisper.cpp.

#include <algorithm>
#include <filesystem>

#include "internal/base/fileio.h"
#include "internal/proc/env.h"
#include "internal/speech/sphinx_platform.h"
#include "internal/speech/whisper.h"

namespace veltrano::speech {

Verdict WhisperVerdict(const WhisperEvidence& e, const WhisperThresholds& t, float* confidence) {
  const float edits = e.Letters > 0 ? static_cast<float>(e.Edits) / static_cast<float>(e.Letters)
                                    : 1.0f;
  // Nearness to a sentence, how sure Whisper was of its words, and that
  // something was said at all, each 0..1.
  const float near = std::clamp(1.0f - edits, 0.0f, 1.0f);
  const float sure = std::clamp(1.0f + std::min(e.LogProb, e.Fit) / 3.0f, 0.0f, 1.0f);
  if (confidence != nullptr) *confidence = near * sure * (1.0f - e.NoSpeech);
  if (t.Agreement) {
    const float heardAt = e.Agree >= 2 ? t.HeardFitAgreed : t.HeardFit;
    if (e.Nearest.empty() || e.NoSpeech > t.NoSpeech || e.Fit < heardAt) {
      if (confidence != nullptr) *confidence = 0;
      return Verdict::None;
    }
    const float sureAt = e.Agree >= 3 ? t.SureFitMore : e.Agree == 2 ? t.SureFitTwo : t.SureFit;
    const bool alone = e.Agree < 2;
    if (e.Fit >= sureAt &&
        (!alone || (e.Nearest == e.Free.Words && e.Letters > 0 &&
                    static_cast<float>(e.FreeEdits) / static_cast<float>(e.Letters) <=
                        t.SureEdits)))
      return Verdict::Sure;
    return Verdict::Unsure;
  }
  if (e.Nearest.empty() || e.NoSpeech > t.NoSpeech || edits > t.HeardEdits ||
      e.Fit < t.HeardFit) {
    if (confidence != nullptr) *confidence = 0;
    return Verdict::None;
  }
  if (edits <= t.SureEdits && e.LogProb >= t.SureLogProb && e.Fit >= t.SureFit)
    return Verdict::Sure;
  return Verdict::Unsure;
}

WhisperThresholds ThresholdsFor(const std::string& model, bool withSphinx) {
  WhisperThresholds t;
  const bool tiny =
      std::filesystem::path(fileio::PathFromUTF8(model)).filename().string().find("tiny") !=
      std::string::npos;
  if (withSphinx && !tiny) {
    // Chosen with bench/whisper_bench --with-sphinx on the tuning half
    // (the most commands right with at most 1 % running something else
    // and 3 % of the sounds that are no commands running anything).
    t.Agreement = true;
    t.SureFit = -1.75f;
    t.SureEdits = 0.25f;
    t.SureFitTwo = -3.5f;
    t.SureFitMore = -6.0f;
    t.HeardFit = -4.0f;
    // Two that agree on a poor fit were mostly right there, and the
    // sounds that are no commands hardly ever: asked rather than dropped.
    t.HeardFitAgreed = -6.0f;
    t.NoSpeech = 0.2f;
    return t;
  }
  if (tiny) {
    t.SureEdits = 0.25f;
    t.HeardEdits = 0.50f;
    t.SureLogProb = -0.8f;
    t.SureFit = -3.0f;
    t.HeardFit = -6.0f;
  }
  return t;
}

#if !VELTRANO_HAVE_WHISPER
namespace {

class missing : public Recognizer {
 public:
  Result<Heard> Recognize(const Grammar&, std::span<const std::int16_t>) override {
    return Error("voice: this build has no neural recognizer");
  }
  bool Loaded() override { return false; }
};

}  // namespace

bool WhisperBuilt() { return false; }

std::unique_ptr<Recognizer> NewWhisperRecognizer(WhisperOptions) {
  return std::make_unique<missing>();
}
#endif

std::unique_ptr<Recognizer> NewChosenRecognizer(Options sphinx) {
  if (WhisperBuilt() && proc::Env("VELTRANO_SPEECH_ENGINE") == "whisper") {
    const std::string model = proc::Env("VELTRANO_WHISPER_MODEL");
    std::error_code ec;
    if (!model.empty() && std::filesystem::is_regular_file(fileio::PathFromUTF8(model), ec)) {
      // Whisper weighs pocketsphinx's sentence beside its own, and the
      // two agreeing is evidence of its own: on the development set's
      // held half more commands right than either alone, without more
      // running something else.
      WhisperOptions w;
      w.Model = model;
      w.Idle = sphinx.Idle;
      w.Also = NewRecognizer(std::move(sphinx));
      w.Thresholds = ThresholdsFor(model, true);
      return NewWhisperRecognizer(std::move(w));
    }
  }
  return NewRecognizer(std::move(sphinx));
}

}  // namespace veltrano::speech
