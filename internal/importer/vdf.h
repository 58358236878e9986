// Valve's KeyValues text format ("VDF"), as Steam writes libraryfolders.vdf
// and its app manifests.
//
// A document is a sequence of key and value pairs; a value is a text or a
// braced object of further pairs. Keys are kept lower-cased and a repeated key
// keeps its last value. Quoted tokens know the escapes \n, \t and \<char>;
// "//" starts a comment; a bracketed condition after a value ("[$WIN32]")
// keeps the pair only on the platform it names.
//
// The reader is made for files that anyone could have written: nesting is
// limited to kMaxVDFDepth levels and the tokens are read one at a time, never
// all at once. Pure functions, safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::importer {

inline constexpr int kMaxVDFDepth = 100;

struct VDFObject;

// A text, or an object when `object` is set.
struct VDFValue {
  std::string text;
  std::unique_ptr<VDFObject> object;
};

struct VDFObject {
  std::unordered_map<std::string, VDFValue> members;  // by lower-cased key

  // The text under key (lower-case), or null when it is missing or an object.
  const std::string* Text(const std::string& key) const;
  // The object under key (lower-case), or null when it is missing or a text.
  const VDFObject* Object(const std::string& key) const;
};

// Reads a whole document. Errors: "vdf: unterminated string", "vdf: missing
// value for %q", "vdf: nested deeper than 100 levels".
Result<VDFObject> ParseVDF(std::string_view text);

// The document's tokens in order, without quotes, comments or white space.
Result<std::vector<std::string>> vdfTokens(std::string_view text);

// Whether a condition such as "$WIN32", "!$X360" or "$LINUX || $OSX" holds on
// the platform the program was built for. Unknown names are false.
bool vdfCondition(std::string_view condition);

}  // namespace veltrano::importer
