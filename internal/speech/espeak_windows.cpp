#include "internal/speech/pronounce.h"

namespace veltrano::speech {

// The Windows build carries no espeak-ng; pronunciations there come from
// the dictionary and the letters.
Result<std::string> EspeakIPA(const std::string&, std::string_view) {
  return Error("pronunciation: espeak-ng is not available in this build");
}

Result<std::vector<std::string>> EspeakIPAs(const std::string&, const std::vector<std::string>&) {
  return Error("pronunciation: espeak-ng is not available in this build");
}

}  // namespace veltrano::speech
