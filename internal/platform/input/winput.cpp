/*
 * Builds the keyboard records for SendInput from combos, taps and text. Keys are sent as virtual
 * keys with a scan code through keyInput, text characters as UTF-16 units through unicodeInput;
 * textBatches mixes both and cuts the records into batches. The functions share no state, and both
 * builders put the marker on their records.
 */
#include "internal/platform/input/winput.h"

#include "internal/base/utf8.h"
#include "internal/platform/input/typing.h"

namespace veltrano::platform {

namespace {

constexpr std::uint16_t kVkTab = 0x09;
constexpr std::uint16_t kVkEnter = 0x0D;

}  // namespace

bool isExtendedKey(std::uint16_t vk) {
  switch (vk) {
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:  // page up, page down, end, home
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:  // arrows
    case 0x2C:
    case 0x2D:
    case 0x2E:  // print screen, insert, delete
    case 0x5B:
    case 0x5D:  // left Windows, applications
    case 0xAD:
    case 0xAE:
    case 0xAF:  // mute, volume down, volume up
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:  // next, previous, stop, play/pause
      return true;
    default:
      return false;
  }
}

input keyInput(std::uint16_t key, bool up, const ScanCodeFn& scan) {
  input in;
  in.ki.wVk = key;
  // An empty function gives scan code 0; calling it would throw.
  in.ki.wScan = scan ? scan(key) : 0;
  if (up) in.ki.dwFlags |= kKeyEventKeyUp;
  if (isExtendedKey(key)) in.ki.dwFlags |= kKeyEventExtendedKey;
  in.ki.dwExtraInfo = kInputMarker;
  return in;
}

input unicodeInput(char16_t unit, bool up) {
  input in;
  // A Unicode event carries its unit in the scan-code field, and wVk stays 0.
  in.ki.wScan = static_cast<std::uint16_t>(unit);
  in.ki.dwFlags = kKeyEventUnicode | (up ? kKeyEventKeyUp : 0);
  in.ki.dwExtraInfo = kInputMarker;
  return in;
}

std::vector<input> comboInputs(const actions::Combo& combo, const ScanCodeFn& scan) {
  std::vector<input> out;
  out.reserve(combo.Modifiers.size() * 2 + 2);
  for (auto m : combo.Modifiers) out.push_back(keyInput(m, false, scan));
  out.push_back(keyInput(combo.Key, false, scan));
  out.push_back(keyInput(combo.Key, true, scan));
  for (auto it = combo.Modifiers.rbegin(); it != combo.Modifiers.rend(); ++it)
    out.push_back(keyInput(*it, true, scan));
  return out;
}

std::vector<input> tapInputs(std::uint16_t key, const ScanCodeFn& scan) {
  return {keyInput(key, false, scan), keyInput(key, true, scan)};
}

std::vector<inputBatch> textBatches(std::string_view text, const ScanCodeFn& scan) {
  std::vector<inputBatch> out;
  inputBatch batch;
  for (const auto& step : textSteps(text)) {
    if (step.kind != textStep::kChar) {
      const std::uint16_t vk = step.kind == textStep::kEnter ? kVkEnter : kVkTab;
      batch.records.push_back(keyInput(vk, false, scan));
      batch.records.push_back(keyInput(vk, true, scan));
      // Skips the size check below, so Enter or Tab never closes a batch: 31 letters and an Enter
      // make 64 records, and the batch goes on until the next letter makes 66.
      continue;
    }
    std::u16string units;
    utf8::AppendUTF16(units, step.ch);
    for (char16_t u : units) {
      batch.records.push_back(unicodeInput(u, false));
      batch.records.push_back(unicodeInput(u, true));
    }
    // Checked after the whole character, so the two halves of a surrogate pair stay in one batch.
    if (batch.records.size() >= kTextBatch) {
      batch.pauseAfter = true;
      out.push_back(std::move(batch));
      batch = inputBatch{};
    }
  }
  // 32 letters fill one batch exactly and leave nothing here, so no empty batch follows.
  if (!batch.records.empty()) out.push_back(std::move(batch));
  return out;
}

}  // namespace veltrano::platform
