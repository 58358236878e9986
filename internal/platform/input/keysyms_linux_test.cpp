/*
 * Checks that the keys named in the action tables, the function keys, letters and digits all have
 * a symbol, then compares fixed samples of the three conversions with the symbols expected.
 */
#include "internal/platform/input/keysyms_linux.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <utility>
#include <vector>

#include "internal/actions/combo.h"

namespace veltrano::platform {
namespace {

// The codes come from the tables in combo.h, so a key added there without a symbol here fails this
// test. The names "f", "letter" and "digit" are only labels; the code printed beside them tells
// which key is missing.
TEST(Keysyms, EveryKeyACanNameHasASymbol) {
  std::vector<actions::KeyName> names;
  for (auto t : {actions::ModifierNames(), actions::NamedKeys(), actions::MediaKeys()})
    names.insert(names.end(), t.begin(), t.end());
  for (std::uint16_t vk = actions::vk::kF1; vk <= actions::vk::kF24; ++vk)
    names.push_back({"f", vk});
  for (std::uint16_t i = 0; i < 26; ++i)
    names.push_back({"letter", std::uint16_t(actions::vk::kA + i)});
  for (std::uint16_t i = 0; i < 10; ++i)
    names.push_back({"digit", std::uint16_t(actions::vk::k0 + i)});
  // EXPECT rather than ASSERT, so that one run lists all the missing keys.
  for (const auto& n : names) EXPECT_NE(keysymForVK(n.Code), 0u) << n.Name << " " << n.Code;
}

TEST(Keysyms, VirtualKeysAndCharacters) {
  struct Case {
    std::uint16_t vk;
    std::uint32_t want;
  };
  // The samples sit on the edges of the runs: 0x87 is the last function key and 0x88 the first
  // code after it. 0xFF lies inside the table but has no entry, and 0x100 is the first code
  // outside it.
  const Case keys[] = {
      {0x30, XKB_KEY_0},
      {0x39, XKB_KEY_9},
      {0x41, XKB_KEY_a},
      {0x5A, XKB_KEY_z},
      {0x60, XKB_KEY_KP_0},
      {0x70, XKB_KEY_F1},
      {0x87, XKB_KEY_F24},
      {0x10, XKB_KEY_Shift_L},
      {0xA1, XKB_KEY_Shift_R},
      {0xB3, XKB_KEY_XF86AudioPlay},
      {0xE2, XKB_KEY_less},
      {0x88, 0},
      {0xFF, 0},
      {0x100, 0},
  };
  for (const auto& c : keys) EXPECT_EQ(keysymForVK(c.vk), c.want) << c.vk;

  // U+00E9 is Latin-1 and so its own symbol, while U+0436 gets 0x1000000 added.
  const std::pair<char32_t, std::uint32_t> chars[] = {
      {U'a', XKB_KEY_a},       {U'\u00e9', XKB_KEY_eacute}, {U'\u0436', 0x1000436},
      {U'\n', XKB_KEY_Return}, {U'\r', XKB_KEY_Return},     {U'\x7f', XKB_KEY_Delete},
  };
  for (const auto& [ch, want] : chars) EXPECT_EQ(keysymForChar(ch), want) << std::uint32_t(ch);

  // A layout's named symbols compare as the characters they type; keys of
  // the function block stay themselves.
  const std::pair<std::uint32_t, std::uint32_t> same[] = {
      {XKB_KEY_Cyrillic_zhe, 0x1000436},        {XKB_KEY_EuroSign, 0x10020ac},
      {XKB_KEY_eacute, XKB_KEY_eacute},         {XKB_KEY_KP_Enter, XKB_KEY_KP_Enter},
      {XKB_KEY_dead_acute, XKB_KEY_dead_acute},
  };
  for (const auto& [sym, want] : same) EXPECT_EQ(sameCharacter(sym), want) << sym;
}

}  // namespace
}  // namespace veltrano::platform
