// Key combinations and the key tables behind them.
//
// A Combo is the modifiers held down around one press of a key, all as Windows
// virtual-key codes: that is the system's key vocabulary on every platform, and
// each backend maps the codes to its own (the Linux backend to keysyms).
//
// ParseCombo accepts what people type or say on a phone: "ctrl+shift+t",
// "Ctrl Shift T", "alt f four", "page down". All tables are fixed at build time
// and read-only, so everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::actions {

struct Combo {
  std::vector<std::uint16_t> Modifiers;  // in the order the text named them, each once
  std::uint16_t Key = 0;

  bool operator==(const Combo&) const = default;
};

// Virtual-key codes the engine and the backends refer to by name.
namespace vk {
inline constexpr std::uint16_t kBack = 0x08;
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kMenu = 0x12;  // Alt
inline constexpr std::uint16_t kPause = 0x13;
inline constexpr std::uint16_t kCapital = 0x14;  // Caps Lock
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kPrior = 0x21;  // Page Up
inline constexpr std::uint16_t kNext = 0x22;   // Page Down
inline constexpr std::uint16_t kEnd = 0x23;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kSnapshot = 0x2C;  // Print Screen
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kDelete = 0x2E;
inline constexpr std::uint16_t k0 = 0x30;  // '0'..'9' are 0x30..0x39
inline constexpr std::uint16_t kA = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr std::uint16_t kLWin = 0x5B;
inline constexpr std::uint16_t kApps = 0x5D;  // context menu
inline constexpr std::uint16_t kF1 = 0x70;    // F1..F24 are 0x70..0x87
inline constexpr std::uint16_t kF24 = 0x87;
inline constexpr std::uint16_t kVolumeMute = 0xAD;
inline constexpr std::uint16_t kVolumeDown = 0xAE;
inline constexpr std::uint16_t kVolumeUp = 0xAF;
inline constexpr std::uint16_t kMediaNextTrack = 0xB0;
inline constexpr std::uint16_t kMediaPrevTrack = 0xB1;
inline constexpr std::uint16_t kMediaStop = 0xB2;
inline constexpr std::uint16_t kMediaPlayPause = 0xB3;
inline constexpr std::uint16_t kOem1 = 0xBA;       // ;
inline constexpr std::uint16_t kOemPlus = 0xBB;    // =
inline constexpr std::uint16_t kOemComma = 0xBC;   // ,
inline constexpr std::uint16_t kOemMinus = 0xBD;   // -
inline constexpr std::uint16_t kOemPeriod = 0xBE;  // .
inline constexpr std::uint16_t kOem2 = 0xBF;       // /
inline constexpr std::uint16_t kOem3 = 0xC0;       // `
inline constexpr std::uint16_t kOem4 = 0xDB;       // [
inline constexpr std::uint16_t kOem5 = 0xDC;       // backslash
inline constexpr std::uint16_t kOem6 = 0xDD;       // ]
inline constexpr std::uint16_t kOem7 = 0xDE;       // '
}  // namespace vk

// One row of a name table.
struct KeyName {
  std::string_view Name;
  std::uint16_t Code;
};

// One row of the phrase or number-word tables: a text and what replaces it.
struct Replacement {
  std::string_view From;
  std::string_view To;
};

// The tables, in their fixed order.
std::span<const KeyName> ModifierNames();    // "ctrl", "shift", "alt", "win" and their aliases
std::span<const KeyName> NamedKeys();        // the 58 named keys ("enter", "pgdn", "=" ...)
std::span<const Replacement> KeyPhrases();   // "page up" -> "pageup", ...
std::span<const Replacement> NumberWords();  // "four" -> "4", "for" -> "4", ...
std::span<const KeyName> MediaKeys();  // "playpause", "next", ... as "media" actions name them

// Code of a media key name as "media" actions use it; nullopt when unknown.
std::optional<std::uint16_t> MediaKeyCode(std::string_view name);

// Code of one key name (named key, modifier, f1..f24, a letter or a digit);
// "unknown key %q" otherwise. The name must already be in lower case.
Result<std::uint16_t> keyCode(std::string_view name);

// Turns a typed or spoken combination into a Combo.
Result<Combo> ParseCombo(std::string_view text);

// A canonical lower-case name for a code ("ctrl", "pagedown", "f5", "a", "7"),
// for logs and for backends that map by name; empty when the code has none.
std::string KeyNameOf(std::uint16_t code);

// "ctrl+shift+t" style text of a combo, using KeyNameOf (hex for unnamed codes).
std::string FormatCombo(const Combo& c);

}  // namespace veltrano::actions
