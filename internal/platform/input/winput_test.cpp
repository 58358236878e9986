// GCC 12 at -O3 takes the vectors inside the aggregate case tables below for
// maybe-uninitialized (a false positive); it must be off before the headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "internal/platform/input/winput.h"

#include <gtest/gtest.h>

#include <cstring>

namespace veltrano::platform {
namespace {

// A stand-in for MapVirtualKeyW that makes the scan code visible in records.
std::uint16_t fakeScan(std::uint16_t vk) { return static_cast<std::uint16_t>(vk + 0x100); }

struct ev {
  std::uint16_t vk;
  std::uint16_t scan;
  std::uint32_t flags;
  bool operator==(const ev&) const = default;
};

std::vector<ev> events(const std::vector<input>& in) {
  std::vector<ev> out;
  for (const auto& r : in) {
    EXPECT_EQ(r.type, kInputKeyboard);
    EXPECT_EQ(r.ki.dwExtraInfo, kInputMarker);
    EXPECT_EQ(r.ki.time, 0u);
    out.push_back({r.ki.wVk, r.ki.wScan, r.ki.dwFlags});
  }
  return out;
}

TEST(WindowsInput, RecordLayoutMatchesTheWindowsStructures) {
  input r = keyInput(0x41, true, fakeScan);
  unsigned char bytes[40];
  static_assert(sizeof r == sizeof bytes);
  std::memcpy(bytes, &r, sizeof bytes);
  auto u16 = [&](int at) { return bytes[at] | bytes[at + 1] << 8; };
  auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(u32(0), 1);             // type
  EXPECT_EQ(u16(8), 0x41);          // wVk
  EXPECT_EQ(u16(10), 0x141);        // wScan
  EXPECT_EQ(u32(12), 2);            // dwFlags: key up
  EXPECT_EQ(u32(16), 0);            // time
  EXPECT_EQ(u32(24), 0x0E17A0C5);   // dwExtraInfo, low half
  EXPECT_EQ(u32(28), 0);            // dwExtraInfo, high half
  EXPECT_EQ(u32(32) | u32(36), 0);  // rest of the union
}

TEST(WindowsInput, ExtendedKeySetIsExactlyTheTwentyKeys) {
  const std::vector<std::uint16_t> extended = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                               0x28, 0x2C, 0x2D, 0x2E, 0x5B, 0x5D, 0xAD,
                                               0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3};
  int count = 0;
  for (int vk = 0; vk < 0x100; ++vk) {
    const bool want = std::find(extended.begin(), extended.end(), vk) != extended.end();
    EXPECT_EQ(isExtendedKey(static_cast<std::uint16_t>(vk)), want) << "vk " << vk;
    count += isExtendedKey(static_cast<std::uint16_t>(vk));
  }
  EXPECT_EQ(count, 20);
  // Right-hand modifiers and keypad keys stay plain.
  EXPECT_EQ(keyInput(0xA3, false, fakeScan).ki.dwFlags, 0u);
  EXPECT_EQ(keyInput(0x6F, false, fakeScan).ki.dwFlags, 0u);
}

TEST(WindowsInput, ComboPressesModifiersAroundTheKey) {
  struct Case {
    actions::Combo combo;
    std::vector<ev> want;
  };
  const std::vector<Case> cases = {
      // ctrl+shift+escape
      {{{0x11, 0x10}, 0x1B},
       {{0x11, 0x111, 0},
        {0x10, 0x110, 0},
        {0x1B, 0x11B, 0},
        {0x1B, 0x11B, 2},
        {0x10, 0x110, 2},
        {0x11, 0x111, 2}}},
      // a plain key
      {{{}, 0x41}, {{0x41, 0x141, 0}, {0x41, 0x141, 2}}},
      // win+left: both extended
      {{{0x5B}, 0x25}, {{0x5B, 0x15B, 1}, {0x25, 0x125, 1}, {0x25, 0x125, 3}, {0x5B, 0x15B, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(events(comboInputs(c.combo, fakeScan)), c.want);
}

TEST(WindowsInput, TapOfAnExtendedKey) {
  EXPECT_EQ(events(tapInputs(0xAF, fakeScan)),
            (std::vector<ev>{{0xAF, 0x1AF, 1}, {0xAF, 0x1AF, 3}}));
}

std::vector<std::vector<ev>> batches(std::string_view text, std::vector<bool>* pauses = nullptr) {
  std::vector<std::vector<ev>> out;
  for (const auto& b : textBatches(text, fakeScan)) {
    out.push_back(events(b.records));
    if (pauses) pauses->push_back(b.pauseAfter);
  }
  return out;
}

ev uni(std::uint16_t unit, bool up) { return {0, unit, up ? 6u : 4u}; }

TEST(WindowsInput, TextBecomesUnicodeRecordsWithEnterAndTabKeys) {
  struct Case {
    std::string text;
    std::vector<ev> want;
  };
  const ev enterDown{0x0D, 0x10D, 0}, enterUp{0x0D, 0x10D, 2};
  const ev tabDown{0x09, 0x109, 0}, tabUp{0x09, 0x109, 2};
  const std::vector<Case> cases = {
      {"a\r\nb",
       {uni('a', false), uni('a', true), enterDown, enterUp, uni('b', false), uni('b', true)}},
      {"a\rb",
       {uni('a', false), uni('a', true), uni(0x0D, false), uni(0x0D, true), uni('b', false),
        uni('b', true)}},
      {"\tx\n", {tabDown, tabUp, uni('x', false), uni('x', true), enterDown, enterUp}},
      // U+1F600: one surrogate pair, both units down and up in order
      {"\xF0\x9F\x98\x80",
       {uni(0xD83D, false), uni(0xD83D, true), uni(0xDE00, false), uni(0xDE00, true)}},
      {"\xC3\xA9", {uni(0xE9, false), uni(0xE9, true)}},
      // an invalid byte types as U+FFFD
      {"\xFF", {uni(0xFFFD, false), uni(0xFFFD, true)}},
  };
  for (const auto& c : cases) {
    auto got = batches(c.text);
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_EQ(got[0], c.want) << c.text;
  }
}

TEST(WindowsInput, TextBatchSizes) {
  struct Case {
    std::string text;
    std::vector<std::size_t> sizes;
    std::vector<bool> pauses;
  };
  const std::vector<Case> cases = {
      {"", {}, {}},
      {std::string(40, 'x'), {64, 16}, {true, false}},
      {std::string(32, 'x'), {64}, {true}},
      // Enter records never close a batch: 31 letters, then Enter, then a
      // letter pushes the batch to 66 before it closes.
      {std::string(31, 'x') + "\n" + "y", {66}, {true}},
      // An emoji adds four records at once: 31 letters + emoji = 66.
      {std::string(31, 'x') + "\xF0\x9F\x98\x80" + "z", {66, 2}, {true, false}},
  };
  for (const auto& c : cases) {
    std::vector<bool> pauses;
    auto got = batches(c.text, &pauses);
    std::vector<std::size_t> sizes;
    for (const auto& b : got) sizes.push_back(b.size());
    EXPECT_EQ(sizes, c.sizes) << c.text;
    EXPECT_EQ(pauses, c.pauses) << c.text;
  }
}

}  // namespace
}  // namespace veltrano::platform
