// The key tables both Linux keyboards share: which key symbol a Windows
// virtual-key code names, which one types a character, and when two symbols
// type the same character. Symbols are X11's, which xkbcommon uses too, so
// the XTest keyboard and the virtual keyboard agree on every key.
//
// Pure functions over fixed tables, safe from any thread.
#pragma once

#include <cstdint>

namespace veltrano::platform {

// The key symbol for a virtual key; 0 when there is none.
std::uint32_t keysymForVK(std::uint16_t vk);

// The key symbol that types a character.
std::uint32_t keysymForChar(char32_t ch);

// The symbol a key symbol is compared as: symbols from the function-key block
// (Return, the keypad, dead keys, modifiers) are keys of their own; every
// other symbol stands for the character it types, so that a layout's
// Cyrillic_zhe serves a text's U+0436.
std::uint32_t sameCharacter(std::uint32_t keysym);

}  // namespace veltrano::platform
