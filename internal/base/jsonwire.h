// The JSON wire rules, in one place.
//
// Writing: records build an ordered Json object with their keys in declared
// order, using Put (always written) and PutOmitEmpty (left out when empty,
// zero or false); Encode renders it compact (API replies, library.json) or
// with two-space indentation (config.json). Within texts <, >, & and
// U+2028/U+2029 are escaped as \u003c, \u003e, \u0026, \u2028, \u2029;
// invalid UTF-8 becomes U+FFFD.
//
// Reading: Parse accepts exactly one JSON value. Decode(json, out, path)
// overloads turn values into fields; Field(obj, key, out, path) finds a
// member by exact name first and then case-insensitively, leaves `out`
// untouched for an absent member or null, and fails with a decoder message
// that names the field for a value of the wrong type. Records add their own
// Decode overload in their namespace (found by argument-dependent lookup).
//
// Records: a record declares its fields once, in wire order, as a tuple of
// Key and KeyOmitEmpty entries; EncodeRecord and DecodeRecord both read that
// list, so a key cannot be written under one name and read under another.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/timefmt.h"

namespace veltrano::wire {

using Json = nlohmann::ordered_json;

enum class Style { kCompact, kIndented };

std::string Encode(const Json& value, Style style = Style::kCompact);

// Parses one JSON document. Nesting deeper than kMaxDepth is refused.
inline constexpr int kMaxDepth = 256;
Result<Json> Parse(std::string_view bytes);

// The member named key: exact match first, then an ASCII case-insensitive one.
// Null when obj is not an object or has no such member.
const Json* Member(const Json& obj, std::string_view key);

// The JSON type name used in decoder messages ("string", "number", ...).
std::string TypeName(const Json& j);

Error TypeError(const Json& j, std::string_view path, std::string_view want);

// ---- Decoding of leaf values ----

Status Decode(const Json& j, std::string& out, std::string_view path);
Status Decode(const Json& j, bool& out, std::string_view path);
Status Decode(const Json& j, Time& out, std::string_view path);
Status DecodeInt(const Json& j, std::int64_t& out, std::int64_t lo, std::int64_t hi,
                 std::string_view path);

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Status Decode(const Json& j, T& out, std::string_view path) {
  std::int64_t v = 0;
  constexpr std::int64_t lo = std::numeric_limits<T>::min();
  constexpr std::int64_t hi = std::numeric_limits<T>::max() >
                                      static_cast<std::uint64_t>(INT64_MAX)
                                  ? INT64_MAX
                                  : static_cast<std::int64_t>(std::numeric_limits<T>::max());
  VT_TRY(DecodeInt(j, v, lo, hi, path));
  out = static_cast<T>(v);
  return OK();
}

inline std::string JoinPath(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string p(path);
  p += '.';
  p += key;
  return p;
}

template <typename T>
Status Decode(const Json& j, std::vector<T>& out, std::string_view path) {
  if (j.is_null()) {
    out.clear();
    return OK();
  }
  if (!j.is_array()) return TypeError(j, path, "list");
  std::vector<T> items;
  items.reserve(j.size());
  for (const auto& el : j) {
    T item{};
    if (!el.is_null()) VT_TRY(Decode(el, item, path));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return OK();
}

// Decodes the member `key` of obj into out. Absent or null leaves out as is.
template <typename T>
Status Field(const Json& obj, std::string_view key, T& out, std::string_view path) {
  const Json* m = Member(obj, key);
  if (m == nullptr || m->is_null()) return OK();
  return Decode(*m, out, JoinPath(path, key));
}

// Checks that j is an object (or null) before a record reads its fields.
Status ExpectObject(const Json& j, std::string_view path, std::string_view type);

// ---- Encoding helpers ----

inline Json Value(const std::string& s) { return Json(s); }
inline Json Value(const char* s) { return Json(s); }
inline Json Value(bool b) { return Json(b); }
inline Json Value(Time t) { return Json(FormatRFC3339(t)); }
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Json Value(T v) {
  return Json(static_cast<std::int64_t>(v));
}
inline Json Value(const Json& j) { return j; }

// A list; an empty list is written as null, the form of an absent list.
template <typename T>
Json Value(const std::vector<T>& v) {
  if (v.empty()) return Json(nullptr);
  Json arr = Json::array();
  for (const auto& x : v) arr.push_back(Value(x));
  return arr;
}

// A list that is always an array, also when empty.
template <typename T>
Json Array(const std::vector<T>& v) {
  Json arr = Json::array();
  for (const auto& x : v) arr.push_back(Value(x));
  return arr;
}

template <typename T>
void Put(Json& obj, const char* key, const T& v) {
  obj[key] = Value(v);
}

inline bool IsEmpty(const std::string& s) { return s.empty(); }
inline bool IsEmpty(bool b) { return !b; }
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
bool IsEmpty(T v) {
  return v == 0;
}
template <typename T>
bool IsEmpty(const std::vector<T>& v) {
  return v.empty();
}

template <typename T>
void PutOmitEmpty(Json& obj, const char* key, const T& v) {
  if (!IsEmpty(v)) obj[key] = Value(v);
}

// ---- Records ----

enum class Written { kAlways, kWhenNotEmpty };

// One field of a record: its key and the member that holds it.
template <Written W, typename R, typename T>
struct RecordField {
  const char* key;
  T R::*member;
};

// A field that is always written.
template <typename R, typename T>
constexpr RecordField<Written::kAlways, R, T> Key(const char* key, T R::*member) {
  return {key, member};
}

// A field that is left out when empty, zero or false.
template <typename R, typename T>
constexpr RecordField<Written::kWhenNotEmpty, R, T> KeyOmitEmpty(const char* key, T R::*member) {
  return {key, member};
}

template <Written W, typename R, typename T>
void PutField(Json& obj, const R& r, const RecordField<W, R, T>& f) {
  const T& v = r.*(f.member);
  if constexpr (W == Written::kWhenNotEmpty)
    if (IsEmpty(v)) return;
  obj[f.key] = Value(v);
}

// The record as an object with its keys in declared order. Values of nested
// records come from a Value overload in the record's namespace.
template <typename R, typename... F>
Json EncodeRecord(const R& r, const std::tuple<F...>& fields) {
  Json j = Json::object();
  std::apply([&](const auto&... f) { (PutField(j, r, f), ...); }, fields);
  return j;
}

// Reads the declared fields of an object (or null) named `type` in errors,
// stopping at the first that fails.
template <typename R, typename... F>
Status DecodeRecord(const Json& j, R& out, std::string_view path, std::string_view type,
                    const std::tuple<F...>& fields) {
  VT_TRY(ExpectObject(j, path, type));
  Status st = OK();
  std::apply(
      [&](const auto&... f) {
        (void)(((st = Field(j, f.key, out.*(f.member), path)).ok() && ...));
      },
      fields);
  return st;
}

}  // namespace veltrano::wire
