/*
 * Reads the main group of an application entry and derives from it a display name and a list of
 * command words. Escapes are undone in two layers: ParseXdgEntry handles those of the key file and
 * leaves the Exec quoting alone, then XdgCommand has proc::SplitArgs split that line. Field codes
 * are filled in only after the split, so a caller's argument stays one word whatever spaces or
 * quotes it contains. XdgLocalName works on the localised names that the parser collected in file
 * order.
 */
#include "internal/formats/xdgentry.h"

#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/proc/argsplit.h"

namespace veltrano::formats {

namespace {

// One pass from left to right, each escape consumed as a pair: \\n becomes a backslash and an n,
// not a line break. A backslash at the very end stays.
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

// A list value: items separated by ";", where "\;" is a semicolon inside an
// item; empty items are dropped.
std::vector<std::string> listValue(std::string_view raw) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Taking both characters at once keeps the second of two backslashes from escaping a following
    // semicolon. "KDE;a\;b;;" gives "KDE" and "a;b".
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      // "\;" is a semicolon; other escapes stay for unescapeValue.
      if (raw[i + 1] != ';') cur += raw[i];
      cur += raw[i + 1];
      ++i;
    } else if (raw[i] == ';') {
      // Items are unescaped only once they are cut out, so the separators are found in the raw
      // text.
      if (!cur.empty()) out.push_back(unescapeValue(cur));
      cur.clear();
    } else {
      cur += raw[i];
    }
  }
  // The last item needs no closing semicolon.
  if (!cur.empty()) out.push_back(unescapeValue(cur));
  return out;
}

}  // namespace

Result<XdgEntry> ParseXdgEntry(std::string_view contents, std::string_view location) {
  XdgEntry e;
  bool found = false;
  bool inGroup = false;
  std::size_t pos = 0;
  // At the end of the contents pos becomes size + 1, which ends the loop; a last line without a
  // line break is still read.
  while (pos <= contents.size()) {
    auto end = contents.find('\n', pos);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = utf8::TrimSpace(contents.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches reading off, so the Exec of a "[Desktop Action new]"
      // cannot replace the main one.
      inGroup = line == "[Desktop Entry]";
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    // Only the first "=" divides the line, since values such as "--title=Two words" contain more.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = utf8::TrimSpace(line.substr(0, eq));
    const std::string_view raw = utf8::TrimSpace(line.substr(eq + 1));
    if (key.starts_with("Name[") && key.ends_with("]")) {
      // The prefix is 5 characters and the bracket 1: "Name[de]" has 8, so 2 remain for "de". A
      // key that passes both tests has at least 6, so the subtraction cannot wrap.
      e.localNames.emplace_back(std::string(key.substr(5, key.size() - 6)), unescapeValue(raw));
      continue;
    }
    if (key == "OnlyShowIn" || key == "NotShowIn") {
      (key == "OnlyShowIn" ? e.onlyShowIn : e.notShowIn) = listValue(raw);
      continue;
    }
    // Other localised keys ("Comment[fr]") are skipped.
    const std::string value = unescapeValue(raw);
    // A repeated key overwrites the earlier value, and a flag is set by exactly "true"; other text
    // clears it.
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
    else if (key == "TryExec")
      e.tryExec = value;
    else if (key == "NoDisplay")
      e.noDisplay = value == "true";
    else if (key == "Hidden")
      e.hidden = value == "true";
  }
  if (!found)
    return Errorf("{} is not an application entry: it has no [Desktop Entry] group",
                  Quote(location));
  return e;
}

std::string XdgLocalName(const XdgEntry& entry, std::string_view locale) {
  // lang_COUNTRY.ENCODING@MODIFIER; the encoding plays no part.
  std::string_view modifier;
  // The modifier has to come off first because it stands behind the encoding. "sr_RS.UTF-8@latin"
  // yields "latin", then "sr_RS", then "sr" and "RS".
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view lang = locale;
  std::string_view country;
  if (auto us = locale.find('_'); us != std::string_view::npos) {
    lang = locale.substr(0, us);
    country = locale.substr(us + 1);
  }
  if (lang.empty() || lang == "C" || lang == "POSIX") return entry.name;
  std::vector<std::string> wanted;
  const std::string l(lang), c(country), m(modifier);
  // Candidates run from most to least specific: sr_RS@latin, sr_RS, sr@latin, sr.
  if (!c.empty() && !m.empty()) wanted.push_back(l + "_" + c + "@" + m);
  if (!c.empty()) wanted.push_back(l + "_" + c);
  if (!m.empty()) wanted.push_back(l + "@" + m);
  wanted.push_back(l);
  // The candidates form the outer loop, so the better match wins whatever the order in the file.
  // An empty translation is passed over.
  for (const auto& w : wanted)
    for (const auto& [loc, value] : entry.localNames)
      if (loc == w && !value.empty()) return value;
  return entry.name;
}

Result<std::vector<std::string>> XdgCommand(const XdgEntry& entry,
                                            const std::vector<std::string>& args,
                                            std::string_view location) {
  if (entry.exec.empty()) return Errorf("application entry {} has no Exec line", Quote(location));
  auto words = proc::SplitArgs(entry.exec);
  if (!words.ok())
    return words.error().Wrap(fmt::format("application entry {}: ", Quote(location)));
  std::vector<std::string> out;
  bool usedArgs = false;
  for (const auto& w : *words) {
    if (w == "%f" || w == "%u") {
      // Without arguments the code yields no word at all, not an empty one.
      if (!args.empty()) out.push_back(args.front());
      usedArgs = true;
      continue;
    }
    if (w == "%F" || w == "%U") {
      out.insert(out.end(), args.begin(), args.end());
      usedArgs = true;
      continue;
    }
    // This code stands for two words or none, so it cannot be handled inside the word loop below.
    if (w == "%i") {
      if (!entry.icon.empty()) {
        out.push_back("--icon");
        out.push_back(entry.icon);
      }
      continue;
    }
    std::string word;
    for (std::size_t i = 0; i < w.size(); ++i) {
      // A percent sign at the end of a word has no code letter and is kept.
      if (w[i] != '%' || i + 1 == w.size()) {
        word += w[i];
        continue;
      }
      switch (w[++i]) {
        case '%':
          word += '%';
          break;
        case 'c':
          // Inserted text is not scanned again, so a percent sign in the name stays as it is.
          word += entry.name;
          break;
        case 'k':
          word.append(location);
          break;
        default:
          break;  // other and deprecated field codes are dropped
      }
    }
    // A word made only of dropped codes, such as "%d", disappears, while one that was empty in the
    // Exec line is kept as an empty argument.
    if (!word.empty() || w.empty()) out.push_back(std::move(word));
  }
  if (!usedArgs) out.insert(out.end(), args.begin(), args.end());
  // This happens when, for example, the line is just "%f" and the caller passes no arguments.
  if (out.empty()) return Errorf("application entry {} has an empty Exec line", Quote(location));
  return out;
}

}  // namespace veltrano::formats
