#include "internal/platform/xdgentry.h"

#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/platform/argsplit.h"

namespace veltrano::platform {

namespace {

// Escapes are undone in a single pass, so an escaped backslash cannot combine with the letter
// after it: `\\n` in the file becomes a backslash and an n, not a line break. A lone backslash at
// the end is kept.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Other escapes belong to the Exec quoting rules; keep them whole.
        out += '\\';
        out += v[i];
    }
  }
  return out;
}

}  // namespace

Result<xdgEntry> parseXdgEntry(std::string_view contents, std::string_view location) {
  xdgEntry e;
  bool found = false;
  bool inGroup = false;
  std::size_t pos = 0;
  while (pos <= contents.size()) {
    auto end = contents.find('\n', pos);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = utf8::TrimSpace(contents.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Localised keys ("Name[fr]") are skipped; the plain key is the default.
    const std::string_view key = utf8::TrimSpace(line.substr(0, eq));
    const std::string value = unescapeValue(utf8::TrimSpace(line.substr(eq + 1)));
    if (key == "Type")
      e.type = value;
    else if (key == "Name")
      e.name = value;
    else if (key == "Exec")
      e.exec = value;
    else if (key == "Path")
      e.path = value;
    else if (key == "URL")
      e.url = value;
    else if (key == "Icon")
      e.icon = value;
  }
  if (!found)
    return Errorf("{} is not an application entry: it has no [Desktop Entry] group",
                  Quote(location));
  return e;
}

Result<std::vector<std::string>> xdgCommand(const xdgEntry& entry,
                                            const std::vector<std::string>& args,
                                            std::string_view location) {
  if (entry.exec.empty()) return Errorf("application entry {} has no Exec line", Quote(location));
  auto words = SplitArgs(entry.exec);
  if (!words.ok())
    return words.error().Wrap(fmt::format("application entry {}: ", Quote(location)));
  std::vector<std::string> out;
  bool usedArgs = false;
  for (const auto& w : *words) {
    // With two arguments the second is dropped here, since usedArgs also prevents the append at
    // the end.
    if (w == "%f" || w == "%u") {
      if (!args.empty()) out.push_back(args.front());
      usedArgs = true;
      continue;
    }
    if (w == "%F" || w == "%U") {
      out.insert(out.end(), args.begin(), args.end());
      usedArgs = true;
      continue;
    }
    if (w == "%i") {
      if (!entry.icon.empty()) {
        out.push_back("--icon");
        out.push_back(entry.icon);
      }
      continue;
    }
    std::string word;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] != '%' || i + 1 == w.size()) {
        word += w[i];
        continue;
      }
      switch (w[++i]) {
        case '%':
          word += '%';
          break;
        case 'c':
          word += entry.name;
          break;
        case 'k':
          word.append(location);
          break;
        default:
          break;  // other and deprecated field codes are dropped
      }
    }
    // A word made up only of dropped codes vanishes, while one that was already empty, written as
    // '' in Exec, stays as an empty argument.
    if (!word.empty() || w.empty()) out.push_back(std::move(word));
  }
  if (!usedArgs) out.insert(out.end(), args.begin(), args.end());
  // Reached, for example, when Exec is just `%f` and the caller passes no arguments.
  if (out.empty()) return Errorf("application entry {} has an empty Exec line", Quote(location));
  return out;
}

}  // namespace veltrano::platform
