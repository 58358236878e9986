/*
 * Turns JSON text into values and back, and checks single values on their way into typed fields.
 * Parse limits the nesting before the library's parser sees the text and turns its exceptions into
 * errors. The Decode functions assign `out` only after their checks pass, so a refused value
 * leaves the field as it was. Encode renders the whole document first and escapes afterwards.
 */
#include "internal/base/jsonwire.h"

#include <algorithm>
#include <cctype>

#include "internal/base/ascii.h"
#include "internal/base/quote.h"

namespace veltrano::wire {

std::string Encode(const Json& value, Style style) {
  // An indent of -1 puts everything on one line. Without the replace handler, dump would throw on
  // invalid UTF-8.
  const std::string raw = value.dump(style == Style::kIndented ? 2 : -1, ' ', false,
                                     Json::error_handler_t::replace);
  // <, >, & and the two line separators can only occur inside texts here, so a
  // pass over the rendered document escapes exactly the characters of texts.
  std::string out;
  out.reserve(raw.size() + raw.size() / 16);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      // The separators are three bytes each, E2 80 A8 and E2 80 A9; with the loop's own step, i +=
      // 2 passes the whole character. Other characters that start with E2 are copied byte by byte.
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Depth of the deepest nesting, counted outside of texts; stops early once
// the limit is passed.
int NestingDepth(std::string_view s, int limit) {
  // For [{"a":"]"}] the result is 2, since the bracket inside the text isn't counted. An unmatched
  // closer takes depth below zero; rejecting such text is left to the parser.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Json> Parse(std::string_view bytes) {
  if (NestingDepth(bytes, kMaxDepth) > kMaxDepth) {
    return Errorf("exceeded max depth of {}", kMaxDepth);
  }
  try {
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    return Error(what);
  } catch (const std::exception& e) {
    // Reached, for instance, by a number too large for a double such as 1e999, which the library
    // reports as out_of_range, not parse_error.
    return Error(e.what());
  }
}

const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // Two passes let an exact name win wherever it stands: in {"ID":1,"id":2} the key "id" gives 2,
  // while "Id" gives the first match, 1. The pointer refers into obj and is valid only as long as
  // that value is.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == key) return &it.value();
  }
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (ascii::EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::string TypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number " + j.dump();
    default: return "value";
  }
}

Error TypeError(const Json& j, std::string_view path, std::string_view want) {
  if (path.empty()) return Errorf("json: cannot unmarshal {} into value of type {}", TypeName(j), want);
  return Errorf("json: cannot unmarshal {} into field {} of type {}", TypeName(j), path, want);
}

Status Decode(const Json& j, std::string& out, std::string_view path) {
  if (!j.is_string()) return TypeError(j, path, "string");
  out = j.get<std::string>();
  return OK();
}

Status Decode(const Json& j, bool& out, std::string_view path) {
  if (!j.is_boolean()) return TypeError(j, path, "bool");
  out = j.get<bool>();
  return OK();
}

Status Decode(const Json& j, Time& out, std::string_view path) {
  if (!j.is_string()) return TypeError(j, path, "time");
  auto t = ParseRFC3339(j.get_ref<const std::string&>());
  if (!t.ok()) return t.error();
  out = *t;
  return OK();
}

Status DecodeInt(const Json& j, std::int64_t& out, std::int64_t lo, std::int64_t hi,
                 std::string_view path) {
  // The library counts unsigned values as integers too, hence the second test. Parsed numbers
  // without a minus sign arrive unsigned and are compared as such below, because
  // 9223372036854775808 would not fit an int64. That branch checks only hi, so lo must not be
  // above zero nor hi below it. A number written 1.0 is a float and is refused.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    const auto v = j.get<std::int64_t>();
    if (v < lo || v > hi) return TypeError(j, path, "integer");
    out = v;
    return OK();
  }
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(hi)) return TypeError(j, path, "integer");
    out = static_cast<std::int64_t>(v);
    return OK();
  }
  return TypeError(j, path, "integer");
}

Status ExpectObject(const Json& j, std::string_view path, std::string_view type) {
  // Null passes because Member finds nothing in it, so a record read from null keeps its fields.
  if (j.is_object() || j.is_null()) return OK();
  return TypeError(j, path, type);
}

}  // namespace veltrano::wire
