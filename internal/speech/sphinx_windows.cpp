#include "internal/speech/recognizer.h"

namespace veltrano::speech {

namespace {

class unavailable : public Recognizer {
 public:
  Result<std::string> Recognize(const Grammar&, std::span<const std::int16_t>) override {
    return Error(
        "voice on this PC is not available in this build \u2014 use the browser\u2019s recognizer");
  }
  bool Loaded() override { return false; }
};

}  // namespace

Options DefaultOptions(const std::string&) { return Options{}; }

std::unique_ptr<Recognizer> NewRecognizer(Options) { return std::make_unique<unavailable>(); }

}  // namespace veltrano::speech
