/*
 * Checks the key tables and both directions of the conversion between text and codes. Most tests
 * walk a list of cases and attach the input to each failure message. Expected codes are written as
 * plain numbers instead of vk constants, so an accidental change to a constant makes a test fail.
 * The tests share no state and can run in any order.
 */
#include "internal/actions/combo.h"

#include <gtest/gtest.h>

#include <set>

namespace veltrano::actions {
namespace {

// `mods` lists codes in the order they are first named, since the comparison is between whole
// vectors.
struct ComboCase {
  std::string text;
  std::vector<std::uint16_t> mods;
  std::uint16_t key;
};

// Covers each way a combination can be split and merged. "alt f for" must give 115 (0x73, F4) just
// like "alt+f4", and "ctrl++" must give ctrl as the key itself, because the empty pieces after it
// are dropped.
TEST(ParseCombo, AcceptsTypedAndSpokenForms) {
  const std::vector<ComboCase> cases = {
      {"Ctrl+Shift+T", {17, 16}, 84},
      {"ctrl + shift + t", {17, 16}, 84},
      {"ctrl shift t", {17, 16}, 84},
      {"  CTRL   SHIFT\tT  ", {17, 16}, 84},
      {"ctrl+control+c", {17}, 67},
      {"ctl+shift+ctrl+x", {17, 16}, 88},
      {"alt f four", {18}, 115},
      {"alt f4", {18}, 115},
      {"alt+f4", {18}, 115},
      {"alt f for", {18}, 115},
      {"alt+f+4", {18}, 115},
      {"option f 4", {18}, 115},
      {"f ten", {}, 121},
      {"f05", {}, 116},
      {"f1", {}, 112},
      {"f24", {}, 135},
      {"Page Down", {}, 34},
      {"shift page up", {16}, 33},
      {"print screen", {}, 44},
      {"win+up arrow", {91}, 38},
      {"arrow left", {}, 37},
      {"caps lock", {}, 20},
      {"space bar", {}, 32},
      {"ctrl back space", {17}, 8},
      {"win", {}, 91},
      {"ctrl+shift", {17}, 16},
      {"ctrl++", {}, 17},
      {"super meta start e", {91}, 69},
      {"ctrl+plus", {17}, 187},
      {"ctrl -", {17}, 189},
      {"ctrl+\\", {17}, 220},
      {"ctrl ;", {17}, 186},
      {"ctrl+`", {17}, 192},
      {"seven", {}, 55},
      {"ctrl zero", {17}, 48},
      {"enter", {}, 13},
      {"esc", {}, 27},
      {"apps", {}, 93},
      {"mute", {}, 173},
      {"volumeup", {}, 175},
      {"playpause", {}, 179},
      {"shift\u00a0tab", {16}, 9},  // no-break space counts as white space
  };
  for (const auto& c : cases) {
    auto r = ParseCombo(c.text);
    // Has to be an ASSERT: the lines below read the value, which a failed result does not have.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->Modifiers, c.mods) << c.text;
    EXPECT_EQ(r->Key, c.key) << c.text;
  }
}

// The exact messages matter here, as they quote the part after lowering and number replacement:
// "ten" is reported as "10". "+" and "+ +" differ because only the second is split at the plus
// signs. The long run of nines exercises the cap in keyCode.
TEST(ParseCombo, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty key combo"},
      {"   \t ", "empty key combo"},
      {"+ +", "empty key combo"},
      {"ctrl+c+v", "\"c\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"a b", "\"a\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"+", "unknown key \"+\""},
      {"f0", "unknown key \"f0\""},
      {"f25", "unknown key \"f25\""},
      {"ten", "unknown key \"10\""},
      {"f99999999999999999999999", "unknown key \"f99999999999999999999999\""},
      {"ctrl+Banana", "unknown key \"banana\""},
      {"ctrl+\xC3\x89", "unknown key \"\xC3\xA9\""},  // É is folded to é
      {"ctrl+\xFF", "unknown key \"\xEF\xBF\xBD\""},
  };
  for (const auto& [text, msg] : cases) {
    auto r = ParseCombo(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), msg) << text;
  }
}

// Both tables go into one set because keyCode searches the named keys before the modifiers; a name
// in both would hide the modifier.
TEST(KeyTables, SizesAndUniqueness) {
  EXPECT_EQ(NamedKeys().size(), 58u);
  EXPECT_EQ(KeyPhrases().size(), 14u);
  EXPECT_EQ(NumberWords().size(), 14u);
  std::set<std::string_view> names;
  for (const auto& k : NamedKeys()) EXPECT_TRUE(names.insert(k.Name).second) << k.Name;
  for (const auto& k : ModifierNames()) EXPECT_TRUE(names.insert(k.Name).second) << k.Name;
}

// The lookup is exact: "Next" fails because MediaKeyCode does not fold case.
TEST(KeyTables, MediaKeyCodes) {
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"playpause", 179}, {"next", 176},    {"prev", 177}, {"stop", 178},
      {"volup", 175},     {"voldown", 174}, {"mute", 173},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(MediaKeyCode(name), code) << name;
  EXPECT_EQ(MediaKeyCode("Next"), std::nullopt);
  EXPECT_EQ(MediaKeyCode("nexttrack"), std::nullopt);
}

// The codes reach the different branches of KeyNameOf: modifiers, named keys, a function key
// (115), a letter (65) and a digit (48).
TEST(KeyNameOf, RoundTripsThroughParse) {
  for (std::uint16_t code : {17, 16, 18, 91, 34, 115, 65, 48, 179, 220}) {
    const std::string name = KeyNameOf(code);
    ASSERT_FALSE(name.empty()) << code;
    auto r = keyCode(name);
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(*r, code) << name;
  }
  EXPECT_EQ(KeyNameOf(0xFFFF), "");
  EXPECT_EQ(FormatCombo(Combo{{17, 16}, 84}), "ctrl+shift+t");
}

}  // namespace
}  // namespace veltrano::actions
