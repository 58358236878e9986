/*
 * Turns the bytes of a shell link into a Shortcut in one forward pass. A position moves over the
 * header, the item-id list, LinkInfo and the string data, each optional one present only when its
 * flag is set, and then over the extra-data blocks. The target comes from LinkInfo, else from an
 * environment block, else from the relative path. U16, U32 and Utf16 check no bounds, so their
 * callers compare position and size first. A cut inside the strings fails the parse, while a bad
 * block only ends the block loop.
 */
#include "internal/formats/lnk.h"

#include "internal/base/utf8.h"
#include "internal/proc/wincmd.h"

namespace veltrano::formats {

namespace {

constexpr std::uint32_t kHeaderSize = 76;

constexpr std::uint32_t kHasTargetIDList = 0x01;
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasName = 0x04;
constexpr std::uint32_t kHasRelativePath = 0x08;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

constexpr std::uint32_t kVolumeIDAndLocalBasePath = 0x01;

constexpr std::uint32_t kEnvironmentBlock = 0xA0000001;
constexpr std::uint32_t kIconEnvironmentBlock = 0xA0000007;
constexpr std::uint32_t kEnvBlockSize = 788;

// The casts to unsigned char keep high bytes from being sign-extended: E9 00 must give 0x00E9, not
// 0xFFE9. The caller guarantees that at + 1 is inside d.
std::uint16_t U16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                    static_cast<unsigned char>(d[at + 1]) << 8);
}

std::uint32_t U32(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(U16(d, at)) | static_cast<std::uint32_t>(U16(d, at + 2)) << 16;
}

// `units` UTF-16LE code units from d[at...] as UTF-8; the caller checked the
// bounds.
std::string Utf16(std::string_view d, std::size_t at, std::size_t units) {
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(U16(d, at + 2 * i));
  return utf8::FromUTF16(text);
}

Error NotLink() { return Error(std::string(kNotShellLink)); }

// The target from the LinkInfo structure `info` (its whole bytes).
std::string LinkInfoTarget(std::string_view info) {
  const std::uint32_t size = static_cast<std::uint32_t>(info.size());
  // The fixed reads up to byte 27 rely on ParseLnk having refused sizes below 28.
  const std::uint32_t headerSize = U32(info, 4);
  const std::uint32_t flags = U32(info, 8);
  if ((flags & kVolumeIDAndLocalBasePath) == 0) return {};
  const std::uint32_t baseOffset = U32(info, 16);
  const std::uint32_t suffixOffset = U32(info, 24);
  std::uint32_t baseOffsetW = 0, suffixOffsetW = 0;
  // Bytes 28 to 35 are offsets only in the longer header; with a 28-byte header they already
  // belong to the body.
  if (headerSize >= 36 && size >= 36) {
    baseOffsetW = U32(info, 28);
    suffixOffsetW = U32(info, 32);
  }
  // Offset 0 means there is no UTF-16 copy. Offsets count from the start of `info`, and one that
  // points outside it gives an empty text.
  const std::string base = baseOffsetW != 0 ? wcstring(info, baseOffsetW) : cstring(info, baseOffset);
  const std::string suffix =
      suffixOffsetW != 0 ? wcstring(info, suffixOffsetW) : cstring(info, suffixOffset);
  return base + suffix;
}

}  // namespace

std::string cstring(std::string_view data, std::size_t offset) {
  if (offset >= data.size()) return {};
  const std::string_view rest = data.substr(offset);
  return std::string(rest.substr(0, rest.find('\0')));
}

std::string wcstring(std::string_view data, std::size_t offset) {
  if (offset >= data.size()) return {};
  // A unit counts only if both its bytes are there, so with a single byte left the result is
  // empty.
  std::size_t units = 0;
  while (offset + 2 * units + 1 < data.size() && U16(data, offset + 2 * units) != 0) ++units;
  return Utf16(data, offset, units);
}

Result<Shortcut> ParseLnk(std::string_view data) {
  if (data.size() < kHeaderSize || U32(data, 0) != kHeaderSize) return NotLink();
  const std::uint32_t flags = U32(data, 20);
  Shortcut s;
  // The index is signed: 0xFFFFFF66 is -154.
  s.iconIndex = static_cast<std::int32_t>(U32(data, 56));

  // Positions are 64-bit so that no size in the file can wrap them around.
  std::uint64_t pos = kHeaderSize;
  if (flags & kHasTargetIDList) {
    if (data.size() < 78) return NotLink();
    // The count leaves out its own two bytes, so a 22-byte list ends at 78 + 22 = 100. This may
    // lie past the end; the steps below compare pos with the size before they read.
    pos = 78 + static_cast<std::uint64_t>(U16(data, 76));
  }

  if (flags & kHasLinkInfo) {
    if (pos + 4 > data.size()) return NotLink();
    const std::uint32_t size = U32(data, pos);
    if (size < 28 || pos + size > data.size()) return NotLink();
    s.target = LinkInfoTarget(data.substr(pos, size));
    pos += size;
  }

  std::string relativePath;
  // The order is that of the strings in the file and must match stringFlags. The name has no
  // destination, but its bytes still have to be skipped.
  std::string* const strings[] = {nullptr, &relativePath, &s.workingDir, &s.arguments,
                                  &s.iconLocation};
  const std::uint32_t stringFlags[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments,
                                       kHasIconLocation};
  const bool unicode = flags & kIsUnicode;
  for (int i = 0; i < 5; ++i) {
    if ((flags & stringFlags[i]) == 0) continue;
    if (pos + 2 > data.size()) return NotLink();
    // The count is in characters, not bytes: four UTF-16 units take eight bytes.
    const std::uint64_t count = U16(data, pos);
    pos += 2;
    const std::uint64_t bytes = unicode ? 2 * count : count;
    if (pos + bytes > data.size()) return NotLink();
    if (strings[i] != nullptr) {
      *strings[i] = unicode ? Utf16(data, pos, count) : std::string(data.substr(pos, bytes));
    }
    pos += bytes;
  }

  while (pos + 8 <= data.size()) {
    const std::uint32_t size = U32(data, pos);
    const std::uint32_t signature = U32(data, pos + 4);
    // A size below 8 includes the terminal zero, which would otherwise keep pos in place forever.
    if (size < 8 || pos + size > data.size()) break;
    if ((signature == kEnvironmentBlock || signature == kIconEnvironmentBlock) &&
        size >= kEnvBlockSize) {
      const std::string_view block = data.substr(pos, size);
      // The UTF-16 path follows 8 bytes of block header and 260 bytes of 8-bit path. Cutting the
      // block at 788 stops an unterminated text at the end of its field.
      std::string value = wcstring(block.substr(0, 268 + 520), 268);
      if (value.empty()) value = cstring(block.substr(0, 8 + 260), 8);
      if (signature == kEnvironmentBlock) {
        // The first non-empty environment path wins and never replaces a LinkInfo target, whereas
        // a later icon block replaces an earlier one.
        if (s.target.empty()) s.target = std::move(value);
      } else if (!value.empty()) {
        s.iconLocation = std::move(value);
      }
    }
    pos += size;
  }

  if (s.target.empty()) s.target = std::move(relativePath);
  return s;
}

std::string ExpandWinEnv(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  return proc::ExpandPercentWith(text, lookup);
}

}  // namespace veltrano::formats
