/*
 * Turns virtual-key codes and characters into key symbols, and brings symbols that type the same
 * character to one form. Key codes are looked up in a 256-entry table built at compile time from
 * runs of consecutive codes and a list of single ones, while characters are sorted by range
 * without a table. sameCharacter goes from a symbol back to its character and then through
 * keysymForChar, so its answers compare equal to the symbols looked up for typed text.
 */
#include "internal/platform/input/keysyms_linux.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

namespace veltrano::platform {

namespace {

struct vkSym {
  std::uint16_t vk;
  std::uint32_t keysym;
};

// Keys outside the runs of digits, letters, keypad digits and function keys.
// A key the code names on one side only (VK_SHIFT) is its left-hand key.
constexpr vkSym kVKSyms[] = {
    {0x08, XKB_KEY_BackSpace},
    {0x09, XKB_KEY_Tab},
    {0x0C, XKB_KEY_Clear},
    {0x0D, XKB_KEY_Return},
    {0x10, XKB_KEY_Shift_L},
    {0x11, XKB_KEY_Control_L},
    {0x12, XKB_KEY_Alt_L},
    {0x13, XKB_KEY_Pause},
    {0x14, XKB_KEY_Caps_Lock},
    {0x1B, XKB_KEY_Escape},
    {0x20, XKB_KEY_space},
    {0x21, XKB_KEY_Prior},
    {0x22, XKB_KEY_Next},
    {0x23, XKB_KEY_End},
    {0x24, XKB_KEY_Home},
    {0x25, XKB_KEY_Left},
    {0x26, XKB_KEY_Up},
    {0x27, XKB_KEY_Right},
    {0x28, XKB_KEY_Down},
    {0x2C, XKB_KEY_Print},
    {0x2D, XKB_KEY_Insert},
    {0x2E, XKB_KEY_Delete},
    {0x2F, XKB_KEY_Help},
    {0x5B, XKB_KEY_Super_L},
    {0x5C, XKB_KEY_Super_R},
    {0x5D, XKB_KEY_Menu},
    {0x5F, XKB_KEY_XF86Sleep},
    {0x6A, XKB_KEY_KP_Multiply},
    {0x6B, XKB_KEY_KP_Add},
    {0x6C, XKB_KEY_KP_Separator},
    {0x6D, XKB_KEY_KP_Subtract},
    {0x6E, XKB_KEY_KP_Decimal},
    {0x6F, XKB_KEY_KP_Divide},
    {0x90, XKB_KEY_Num_Lock},
    {0x91, XKB_KEY_Scroll_Lock},
    {0xA0, XKB_KEY_Shift_L},
    {0xA1, XKB_KEY_Shift_R},
    {0xA2, XKB_KEY_Control_L},
    {0xA3, XKB_KEY_Control_R},
    {0xA4, XKB_KEY_Alt_L},
    {0xA5, XKB_KEY_Alt_R},
    {0xA6, XKB_KEY_XF86Back},
    {0xA7, XKB_KEY_XF86Forward},
    {0xA8, XKB_KEY_XF86Refresh},
    {0xA9, XKB_KEY_XF86Stop},
    {0xAA, XKB_KEY_XF86Search},
    {0xAB, XKB_KEY_XF86Favorites},
    {0xAC, XKB_KEY_XF86HomePage},
    {0xAD, XKB_KEY_XF86AudioMute},
    {0xAE, XKB_KEY_XF86AudioLowerVolume},
    {0xAF, XKB_KEY_XF86AudioRaiseVolume},
    {0xB0, XKB_KEY_XF86AudioNext},
    {0xB1, XKB_KEY_XF86AudioPrev},
    {0xB2, XKB_KEY_XF86AudioStop},
    {0xB3, XKB_KEY_XF86AudioPlay},
    {0xB4, XKB_KEY_XF86Mail},
    {0xB5, XKB_KEY_XF86AudioMedia},
    {0xBA, XKB_KEY_semicolon},
    {0xBB, XKB_KEY_equal},
    {0xBC, XKB_KEY_comma},
    {0xBD, XKB_KEY_minus},
    {0xBE, XKB_KEY_period},
    {0xBF, XKB_KEY_slash},
    {0xC0, XKB_KEY_grave},
    {0xDB, XKB_KEY_bracketleft},
    {0xDC, XKB_KEY_backslash},
    {0xDD, XKB_KEY_bracketright},
    {0xDE, XKB_KEY_apostrophe},
    {0xE2, XKB_KEY_less},
};

// Runs of virtual keys whose symbols run alongside.
struct vkRun {
  // Both ends are included. The first code takes `keysym` and each later one the next number, so a
  // run only works where the symbols are consecutive too: 0x43 is 0x41 + 2 and gives XKB_KEY_a +
  // 2, the symbol for c.
  std::uint16_t first, last;
  std::uint32_t keysym;
};
constexpr vkRun kVKRuns[] = {
    {0x30, 0x39, XKB_KEY_0},
    {0x41, 0x5A, XKB_KEY_a},
    {0x60, 0x69, XKB_KEY_KP_0},
    {0x70, 0x87, XKB_KEY_F1},
};

// Codes in neither list stay 0, the value for no symbol. The table is evaluated at compile time,
// so a listed code of 256 or more fails the build instead of writing past the array.
constexpr std::array<std::uint32_t, 256> vkTable() {
  std::array<std::uint32_t, 256> t{};
  for (const auto& r : kVKRuns)
    for (std::uint16_t vk = r.first; vk <= r.last; ++vk) t[vk] = r.keysym + (vk - r.first);
  // Single entries go in after the runs and would win over them if a code were ever in both.
  for (const auto& e : kVKSyms) t[e.vk] = e.keysym;
  return t;
}
constexpr auto kVKTable = vkTable();

}  // namespace

// The size check has to come first because vk is 16 bits wide: 0x100 gives 0 instead of reading
// past the table.
std::uint32_t keysymForVK(std::uint16_t vk) { return vk < kVKTable.size() ? kVKTable[vk] : 0; }

std::uint32_t keysymForChar(char32_t ch) {
  // Latin-1 characters are their own key symbols; control characters that
  // have a key are typed with it; everything else has a Unicode symbol.
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  switch (ch) {
    case 0x08:
      return XKB_KEY_BackSpace;
    case 0x09:
      return XKB_KEY_Tab;
    case 0x0A:
    case 0x0D:
      return XKB_KEY_Return;
    case 0x1B:
      return XKB_KEY_Escape;
    case 0x7F:
      return XKB_KEY_Delete;
    default:
      // U+0436 becomes 0x1000436. Control characters without a case above, such as 0x01, come
      // through here as well.
      return 0x01000000u | static_cast<std::uint32_t>(ch);
  }
}

std::uint32_t sameCharacter(std::uint32_t keysym) {
  // Returned before any conversion, because xkbcommon gives some of these a character: the
  // keypad's 0 would turn into the digit 0 and be taken for the key in the digit row.
  if (keysym >= 0xFE00 && keysym <= 0xFFFF) return keysym;
  const char32_t ch = xkb_keysym_to_utf32(keysym);
  // xkb_keysym_to_utf32 gives 0 for a symbol that has no character, so this covers those as well
  // as control characters.
  if (ch < 0x20 || ch == 0x7F) return keysym;
  return keysymForChar(ch);
}

}  // namespace veltrano::platform
