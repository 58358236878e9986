// Windows keyboard-input records, built without the Windows API.
//
// The Windows backend hands these records straight to SendInput, so their
// layout is that of the 64-bit INPUT and KEYBDINPUT structures. Building them
// is pure logic, kept here so that event order, flags and batching are tested
// on every platform. The scan code of a virtual key is the one thing that
// needs Windows; callers pass a function for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "internal/actions/combo.h"

namespace veltrano::platform {

// Every injected event carries this value in its extra-information field, so
// that hooks can tell our events from a person's.
inline constexpr std::uint64_t kInputMarker = 0x0E17A0C5;

inline constexpr std::uint32_t kInputKeyboard = 1;
inline constexpr std::uint32_t kKeyEventExtendedKey = 1;
inline constexpr std::uint32_t kKeyEventKeyUp = 2;
inline constexpr std::uint32_t kKeyEventUnicode = 4;

// The size SendInput is told for one record.
inline constexpr int kInputSize = 40;

// Text is sent in batches of at least this many records, with a short pause
// between batches so that the receiving program keeps up.
inline constexpr std::size_t kTextBatch = 64;

struct keybdInput {
  std::uint16_t wVk = 0;
  std::uint16_t wScan = 0;
  std::uint32_t dwFlags = 0;
  std::uint32_t time = 0;
  std::uint32_t pad = 0;
  std::uint64_t dwExtraInfo = 0;

  bool operator==(const keybdInput&) const = default;
};

struct input {
  std::uint32_t type = kInputKeyboard;
  std::uint32_t pad = 0;
  keybdInput ki;
  std::uint64_t rest = 0;  // the remainder of the union (its mouse variant is larger)

  bool operator==(const input&) const = default;
};

static_assert(sizeof(keybdInput) == 24, "keybdInput must match KEYBDINPUT on 64-bit Windows");
static_assert(sizeof(input) == kInputSize, "input must match INPUT on 64-bit Windows");
static_assert(offsetof(input, ki) == 8, "the union starts after the type and its padding");

// Maps a virtual key to its hardware scan code (MapVirtualKeyW on Windows).
using ScanCodeFn = std::function<std::uint16_t(std::uint16_t)>;

// True for the virtual keys Windows expects with the extended-key flag.
bool isExtendedKey(std::uint16_t vk);

// One key event for a virtual key.
input keyInput(std::uint16_t key, bool up, const ScanCodeFn& scan);

// One Unicode event for a UTF-16 code unit.
input unicodeInput(char16_t unit, bool up);

// The events of a combo, to be sent in one call: modifiers down in order, the
// key down and up, modifiers up in reverse order.
std::vector<input> comboInputs(const actions::Combo& combo, const ScanCodeFn& scan);

// One tap: the key down and up.
std::vector<input> tapInputs(std::uint16_t key, const ScanCodeFn& scan);

struct inputBatch {
  std::vector<input> records;
  bool pauseAfter = false;  // wait briefly after sending this batch

  bool operator==(const inputBatch&) const = default;
};

// The batches that type `text`. Each batch that filled up is followed by a
// pause; the last, partly filled batch is not. Empty text gives no batch.
std::vector<inputBatch> textBatches(std::string_view text, const ScanCodeFn& scan);

}  // namespace veltrano::platform
