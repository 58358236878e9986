// PEM text: one base64 block between "-----BEGIN <type>-----" and
// "-----END <type>-----" lines. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::tlsutil {

struct PEMBlock {
  std::string type;   // "CERTIFICATE", "EC PRIVATE KEY", ...
  std::string bytes;  // the decoded DER
};

// A header line, base64 lines of 64 characters and a footer line, each
// ending in a line feed.
std::string EncodePEM(std::string_view type, std::string_view der);

// The first block of the text. Text before and after it is ignored; a text
// without a well-formed block fails with "bad pem".
Result<PEMBlock> DecodePEM(std::string_view text);

}  // namespace veltrano::tlsutil
