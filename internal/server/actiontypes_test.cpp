// The web client's ACTION_TYPES is the editor's mirror of the action kinds:
// a kind the PC knows but the client lacks can't be edited, one the client
// offers but the PC lacks is refused on save, and a chip a phone may use
// must be one the PC lets a phone set up.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "internal/actions/kind.h"
#include "web/webfiles.h"

namespace veltrano::server {
namespace {

// The editor's choice of a library item; it becomes the item's own action.
constexpr std::string_view kLibraryChoice = "app";

struct clientRow {
  std::string type;
  bool scripts = false;  // shown to phones only where the PC allows scripts
};

// The rows of `const ACTION_TYPES = [ ... ];` in whichever script holds it:
// every object literal directly inside the array, with its `type` and
// `scripts` members. Strings, template texts and comments are skipped so that
// braces inside them do not count.
std::vector<clientRow> ClientRows(std::string& where) {
  constexpr std::string_view kStart = "const ACTION_TYPES = [";
  for (const auto& f : webfiles::All()) {
    if (!f.name.ends_with(".js")) continue;
    const std::size_t at = f.data.find(kStart);
    if (at == std::string_view::npos) continue;
    where = std::string(f.name);
    std::vector<clientRow> rows;
    std::string_view s = f.data.substr(at + kStart.size());
    int depth = 0;  // inside the array
    std::size_t rowStart = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"' || c == '\'' || c == '`') {
        for (++i; i < s.size() && s[i] != c; ++i)
          if (s[i] == '\\') ++i;
        continue;
      }
      if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
        i = s.find('\n', i);
        if (i == std::string_view::npos) break;
        continue;
      }
      if (c == '{' || c == '[' || c == '(') {
        if (depth == 0 && c == '{') rowStart = i;
        ++depth;
      } else if (c == '}' || c == ']' || c == ')') {
        if (depth == 0) return rows;  // the array's own end
        if (--depth == 0 && c == '}') {
          const std::string_view row = s.substr(rowStart, i - rowStart + 1);
          clientRow r;
          constexpr std::string_view kType = "{ type: \"";
          if (row.starts_with(kType)) {
            const std::size_t end = row.find('"', kType.size());
            r.type = std::string(row.substr(kType.size(), end - kType.size()));
          }
          r.scripts = row.find("scripts: true") != std::string_view::npos;
          rows.push_back(r);
        }
      }
    }
    return rows;
  }
  return {};
}

TEST(ActionTypes, TheClientTableMirrorsTheKinds) {
  std::string where;
  const std::vector<clientRow> rows = ClientRows(where);
  ASSERT_FALSE(rows.empty()) << "no script holds ACTION_TYPES";

  std::map<std::string, bool> client;  // type -> scripts
  for (const auto& r : rows) {
    ASSERT_FALSE(r.type.empty()) << where << ": a row of ACTION_TYPES does not open with its type";
    EXPECT_TRUE(client.emplace(r.type, r.scripts).second) << where << ": two rows for " << r.type;
  }
  ASSERT_TRUE(client.contains(std::string(kLibraryChoice)));
  client.erase(std::string(kLibraryChoice));

  for (const auto& k : actions::Kinds()) {
    const std::string type(k.type);
    auto it = client.find(type);
    if (it == client.end()) {
      ADD_FAILURE() << where << ": ACTION_TYPES has no row for the kind " << type;
      continue;
    }
    // A phone may set up what the PC lets it, or the same choices in a macro.
    const bool phoneMaySet =
        k.phone == actions::PhoneSetup::always || k.phone == actions::PhoneSetup::steps;
    EXPECT_EQ(it->second, !phoneMaySet) << where << ": scripts flag of " << type;
    client.erase(it);
  }
  for (const auto& [type, scripts] : client)
    ADD_FAILURE() << where << ": ACTION_TYPES offers " << type << ", which the PC does not know";
}

}  // namespace
}  // namespace veltrano::server
