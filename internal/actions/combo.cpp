/*
 * Turns typed or spoken key text into virtual-key codes and back. ParseCombo folds case, joins
 * two-word key names, splits the text, reads number words as digits, and then looks up the
 * modifiers itself and the final key through keyCode. KeyNameOf and FormatCombo go the other way
 * over the same tables, so the order of rows matters. kMedia is a separate vocabulary that only
 * MediaKeyCode and MediaKeys use.
 */
#include "internal/actions/combo.h"

#include <algorithm>
#include <array>

#include "internal/base/numwords.h"
#include "internal/base/quote.h"
#include "internal/base/unicode.h"
#include "internal/base/utf8.h"

namespace veltrano::actions {
namespace {

// Several spellings share a code, and the first is the name KeyNameOf gives back, so "ctrl",
// "shift", "alt" and "win" must stay ahead of their aliases.
constexpr std::array<KeyName, 13> kModifiers{{
    {"ctrl", vk::kControl},
    {"control", vk::kControl},
    {"ctl", vk::kControl},
    {"shift", vk::kShift},
    {"alt", vk::kMenu},
    {"option", vk::kMenu},
    {"menu", vk::kMenu},
    {"win", vk::kLWin},
    {"windows", vk::kLWin},
    {"super", vk::kLWin},
    {"meta", vk::kLWin},
    {"cmd", vk::kLWin},
    {"start", vk::kLWin},
}};

// There is no "+" row because ParseCombo splits at that sign; the key is written "plus" or "=".
// "plus" comes first, so FormatCombo writes "ctrl+plus", which ParseCombo can read again.
constexpr std::array<KeyName, 58> kNamed{{
    {"enter", vk::kReturn},
    {"return", vk::kReturn},
    {"tab", vk::kTab},
    {"esc", vk::kEscape},
    {"escape", vk::kEscape},
    {"space", vk::kSpace},
    {"spacebar", vk::kSpace},
    {"backspace", vk::kBack},
    {"back", vk::kBack},
    {"delete", vk::kDelete},
    {"del", vk::kDelete},
    {"insert", vk::kInsert},
    {"ins", vk::kInsert},
    {"home", vk::kHome},
    {"end", vk::kEnd},
    {"pageup", vk::kPrior},
    {"pgup", vk::kPrior},
    {"pagedown", vk::kNext},
    {"pgdn", vk::kNext},
    {"up", vk::kUp},
    {"down", vk::kDown},
    {"left", vk::kLeft},
    {"right", vk::kRight},
    {"printscreen", vk::kSnapshot},
    {"prtsc", vk::kSnapshot},
    {"pause", vk::kPause},
    {"capslock", vk::kCapital},
    {"contextmenu", vk::kApps},
    {"apps", vk::kApps},
    {"plus", vk::kOemPlus},
    {"=", vk::kOemPlus},
    {"minus", vk::kOemMinus},
    {"-", vk::kOemMinus},
    {"comma", vk::kOemComma},
    {",", vk::kOemComma},
    {"period", vk::kOemPeriod},
    {"dot", vk::kOemPeriod},
    {".", vk::kOemPeriod},
    {"slash", vk::kOem2},
    {"/", vk::kOem2},
    {"backquote", vk::kOem3},
    {"`", vk::kOem3},
    {"grave", vk::kOem3},
    {"[", vk::kOem4},
    {"]", vk::kOem6},
    {"\\", vk::kOem5},
    {"backslash", vk::kOem5},
    {"'", vk::kOem7},
    {"quote", vk::kOem7},
    {";", vk::kOem1},
    {"semicolon", vk::kOem1},
    {"playpause", vk::kMediaPlayPause},
    {"nexttrack", vk::kMediaNextTrack},
    {"prevtrack", vk::kMediaPrevTrack},
    {"volumeup", vk::kVolumeUp},
    {"volumedown", vk::kVolumeDown},
    {"volumemute", vk::kVolumeMute},
    {"mute", vk::kVolumeMute},
}};

// Applied in this order to the whole lower-cased text before it is split, since splitting at white
// space would tear "page up" into two keys.
constexpr std::array<Replacement, 14> kPhrases{{
    {"page up", "pageup"},
    {"page down", "pagedown"},
    {"print screen", "printscreen"},
    {"caps lock", "capslock"},
    {"arrow up", "up"},
    {"up arrow", "up"},
    {"arrow down", "down"},
    {"down arrow", "down"},
    {"arrow left", "left"},
    {"left arrow", "left"},
    {"arrow right", "right"},
    {"right arrow", "right"},
    {"space bar", "space"},
    {"back space", "backspace"},
}};

// Zero to twelve as digits, and "for", which speech hears for "four".
constexpr std::array<Replacement, 14> kNumbers = [] {
  // Thirteen number words and the extra "for" fill the array exactly. Raising the limit without
  // raising the size would write past the end, which stops the build because this runs at compile
  // time.
  std::array<Replacement, 14> t{};
  std::size_t n = 0;
  for (int v = 0; v <= 12; ++v) {
    const numwords::Word& w = numwords::kWords[static_cast<std::size_t>(v)];
    t[n++] = {w.text, w.digits};
    if (v == 4) t[n++] = {"for", w.digits};
  }
  return t;
}();

constexpr std::array<KeyName, 7> kMedia{{
    {"playpause", vk::kMediaPlayPause},
    {"next", vk::kMediaNextTrack},
    {"prev", vk::kMediaPrevTrack},
    {"stop", vk::kMediaStop},
    {"volup", vk::kVolumeUp},
    {"voldown", vk::kVolumeDown},
    {"mute", vk::kVolumeMute},
}};

template <std::size_t N>
std::optional<std::uint16_t> Find(const std::array<KeyName, N>& table, std::string_view name) {
  for (const auto& k : table)
    if (k.Name == name) return k.Code;
  return std::nullopt;
}

// `from` must not be empty, or find would match without end. Moving past the inserted text keeps
// it from being matched again.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_field = false;
  while (i < s.size()) {
    std::size_t w = 1;
    const bool space = utf8::IsSpace(utf8::Decode(s, i, &w));
    if (space && in_field) {
      out.push_back(s.substr(start, i - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = i;
      in_field = true;
    }
    i += w;
  }
  if (in_field) out.push_back(s.substr(start));
  return out;
}

// Keeps empty pieces: "ctrl++t" gives "ctrl", "" and "t", and an empty text gives one empty piece.
// ParseCombo skips them.
std::vector<std::string_view> SplitPlus(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = s.find('+', start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string_view NumberWord(std::string_view part) {
  for (const auto& n : kNumbers)
    if (n.From == part) return n.To;
  return part;
}

// False for an empty text, so in ParseCombo an "f" before an empty piece stays the letter.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::span<const KeyName> ModifierNames() { return kModifiers; }
std::span<const KeyName> NamedKeys() { return kNamed; }
std::span<const Replacement> KeyPhrases() { return kPhrases; }
std::span<const Replacement> NumberWords() { return kNumbers; }
std::span<const KeyName> MediaKeys() { return kMedia; }

std::optional<std::uint16_t> MediaKeyCode(std::string_view name) { return Find(kMedia, name); }

Result<std::uint16_t> keyCode(std::string_view name) {
  if (auto c = Find(kNamed, name)) return *c;
  if (auto c = Find(kModifiers, name)) return *c;
  if (name.size() >= 2 && name[0] == 'f' && AllDigits(name.substr(1))) {
    // Leading zeros are fine; the value is capped so long inputs cannot overflow.
    int value = 0;
    for (char c : name.substr(1)) value = std::min(value * 10 + (c - '0'), 1000);
    // The function keys have consecutive codes: "f5" gives 0x70 - 1 + 5 = 0x74. "f0" and "f25" are
    // out of range and fall through to the error.
    if (value >= 1 && value <= 24) return static_cast<std::uint16_t>(vk::kF1 - 1 + value);
  }
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return static_cast<std::uint16_t>(name[0] - 'a' + 'A');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    return static_cast<std::uint16_t>(name[0]);
  return Errorf("unknown key {}", Quote(name));
}

Result<Combo> ParseCombo(std::string_view text) {
  std::string s = unicode::Lower(utf8::TrimSpace(text));
  if (s.empty()) return Error("empty key combo");
  for (const auto& p : kPhrases) ReplaceAll(s, p.From, p.To);

  // One plus sign anywhere makes it the only separator. A lone "+" goes through Fields instead, so
  // it survives as a part and the error can name it. The pieces are views into s, which must not
  // change from here on.
  const std::vector<std::string_view> raw =
      (s.find('+') == std::string::npos || s == "+") ? Fields(s) : SplitPlus(s);

  std::vector<std::string> parts;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string_view part = NumberWord(utf8::TrimSpace(raw[i]));
    if (part.empty()) continue;
    // Speech separates the "f" of a function key from its number: in "alt f four" the "f" takes
    // the next piece, read as "4", and becomes "f4"; ++i then skips the piece used up. As the last
    // piece, "f" stays the letter.
    if (part == "f" && i + 1 < raw.size()) {
      const std::string_view next = NumberWord(utf8::TrimSpace(raw[i + 1]));
      if (AllDigits(next)) {
        std::string merged(1, 'f');
        merged.append(next);
        parts.push_back(std::move(merged));
        ++i;
        continue;
      }
    }
    parts.emplace_back(part);
  }
  if (parts.empty()) return Error("empty key combo");

  Combo c;
  // Every part before the last must be a modifier. The last may be one too, so "win" alone gives a
  // Combo with that key as Key and no Modifiers.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto mod = Find(kModifiers, parts[i]);
    if (!mod) {
      return Errorf("{} must be the last key (only ctrl, shift, alt and win can be combined)",
                    Quote(parts[i]));
    }
    // Compared by code, not by spelling, so "ctrl+control+t" holds one modifier.
    if (std::find(c.Modifiers.begin(), c.Modifiers.end(), *mod) == c.Modifiers.end())
      c.Modifiers.push_back(*mod);
  }
  VT_ASSIGN_OR_RETURN(c.Key, keyCode(parts.back()));
  return c;
}

std::string KeyNameOf(std::uint16_t code) {
  // Canonical names are the first spelling of each code in the tables.
  for (const auto& m : kModifiers)
    if (m.Code == code) return std::string(m.Name);
  for (const auto& k : kNamed)
    if (k.Code == code) return std::string(k.Name);
  if (code >= vk::kF1 && code <= vk::kF24) return fmt::format("f{}", code - vk::kF1 + 1);
  if (code >= 'A' && code <= 'Z') return std::string(1, static_cast<char>(code - 'A' + 'a'));
  if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
  // This code has a row in kMedia only, which the loops above do not search.
  if (code == vk::kMediaStop) return "stop";
  return "";
}

std::string FormatCombo(const Combo& c) {
  std::string out;
  auto name = [](std::uint16_t code) {
    std::string n = KeyNameOf(code);
    // A code without a name is written in hex, so a default Combo, whose Key is 0, prints as
    // "0x00".
    return n.empty() ? fmt::format("0x{:02X}", code) : n;
  };
  for (auto m : c.Modifiers) out += name(m) + "+";
  out += name(c.Key);
  return out;
}

}  // namespace veltrano::actions
