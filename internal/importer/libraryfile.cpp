/*
 * Turns items and import times into the text of the library file and back, makes item ids, and
 * moves an old file out of the way. One field table drives both encoding and decoding of an item,
 * so the two directions cannot drift apart. DecodeFile may leave its outputs partly filled when it
 * fails, so callers must discard them on an error.
 */
#include "internal/importer/libraryfile.h"

#include <openssl/evp.h>

#include "internal/base/fileio.h"
#include "internal/fuzzy/fuzzy.h"

namespace veltrano::importer {

namespace {

// Renaming a key here changes the saved format: files written earlier would no longer match it.
constexpr auto kItemFields = std::tuple{
    wire::Key("id", &Item::ID),
    wire::Key("name", &Item::Name),
    wire::Key("kind", &Item::Kind),
    wire::Key("source", &Item::Source),
    wire::KeyOmitEmpty("platform", &Item::Platform),
    wire::Key("action", &Item::Action),
    wire::KeyOmitEmpty("iconPath", &Item::IconPath),
    wire::KeyOmitEmpty("iconImage", &Item::IconImage),
    wire::KeyOmitEmpty("favorite", &Item::Favorite),
};

}  // namespace

wire::Json ToJSON(const Item& item) { return wire::EncodeRecord(item, kItemFields); }

Status Decode(const wire::Json& j, Item& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Item", kItemFields);
}

std::string MakeID(std::string_view source, std::string_view key) {
  std::string text(source);
  // The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
  // "c" and "a" with "bc".
  text += '|';
  text += key;
  text = fuzzy::Lower(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  // Taken from source as given, not from the lower-cased text. A source shorter than two
  // characters gives a shorter id.
  std::string id(source.substr(0, 2));
  // SHA-1 yields 20 bytes, of which 8 are used. The high half goes first, so a byte 0xA7 becomes
  // "a7".
  for (int i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0x0F];
  }
  return id;
}

// The file's two members; items are null while the library never held any.
// Items are encoded one by one: a big library never exists as one document.
std::string EncodeFile(const std::vector<Item>& items,
                       const std::map<std::string, Time>& imported) {
  std::string out = "{\"items\":";
  if (items.empty()) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      out += wire::Encode(ToJSON(items[i]), wire::Style::kCompact);
    }
    out += ']';
  }
  wire::Json times = wire::Json::object();
  for (const auto& [source, t] : imported) times[source] = FormatRFC3339(t);  // map: sorted keys
  out += ",\"imported\":";
  out += wire::Encode(times, wire::Style::kCompact);
  out += '}';
  return out;
}

Status DecodeFile(std::string_view bytes, std::vector<Item>& items,
                  std::map<std::string, Time>& imported) {
  VT_ASSIGN_OR_RETURN(wire::Json j, wire::Parse(bytes));
  VT_TRY(wire::ExpectObject(j, "", "library"));
  VT_TRY(wire::Field(j, "items", items, ""));
  // The items are decoded by now, so their JSON is released early instead of staying beside the
  // decoded list until the end.
  if (wire::Json* list = j.contains("items") ? &j["items"] : nullptr) *list = nullptr;
  const wire::Json* times = wire::Member(j, "imported");
  // A file without import times, or with null for them, is accepted and adds none.
  if (times == nullptr || times->is_null()) return OK();
  if (!times->is_object()) return wire::TypeError(*times, "imported", "object");
  for (const auto& [source, value] : times->items()) {
    Time t{};
    VT_TRY(wire::Decode(value, t, wire::JoinPath("imported", source)));
    imported[source] = t;
  }
  return OK();
}

Status SetAside(const std::string& path, const std::string& suffix) {
  std::string to = path + suffix;
  // The plain suffix is tried first, and counting starts at 2 only when that name is taken.
  for (int n = 2; fileio::Exists(fileio::PathFromUTF8(to)); ++n)
    to = path + suffix + "-" + std::to_string(n);
  return fileio::Rename(fileio::PathFromUTF8(path), fileio::PathFromUTF8(to));
}

}  // namespace veltrano::importer
