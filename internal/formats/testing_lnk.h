// Shortcut files built byte by byte, the way the Windows shell writes them:
// the 76-byte header, an item-id list, a LinkInfo structure with a volume id
// and base paths (8-bit, and UTF-16 with the longer header), the string data
// and the extra-data blocks ending in a terminal block. Tests and the fuzzer's
// seeds use it; every optional structure can be left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/utf8.h"

namespace veltrano::formats::lnkgen {

inline void Put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

// UTF-8 to UTF-16LE bytes, without a zero.
inline std::string Wide(std::string_view u8) {
  std::string out;
  for (char16_t u : utf8::ToUTF16(u8)) Put16(out, u);
  return out;
}

struct Block {
  std::uint32_t signature;
  std::string ansi;     // 8-bit path (up to 259 bytes)
  std::string unicode;  // UTF-8, written as UTF-16 (up to 259 units)
};

struct Recipe {
  bool idList = false;
  // LinkInfo: absent, or with these paths. `unicodeInfo` writes the 36-byte
  // header with UTF-16 copies of the paths; `noVolume` clears the
  // VolumeIDAndLocalBasePath flag (a network-only link).
  bool linkInfo = false;
  bool unicodeInfo = false;
  bool noVolume = false;
  std::string basePath, suffix;
  bool unicode = true;  // IsUnicode: string data in UTF-16
  std::optional<std::string> name, relativePath, workingDir, arguments, iconLocation;
  std::vector<Block> blocks;
  bool tracker = false;  // a tracker block (read past, never used)
  std::int32_t iconIndex = 0;
};

inline std::string LinkInfo(const Recipe& s) {
  const std::uint32_t header = s.unicodeInfo ? 36 : 28;
  std::string volume;
  Put32(volume, 17);  // VolumeIDSize
  Put32(volume, 3);   // DRIVE_FIXED
  Put32(volume, 0x1234ABCD);
  Put32(volume, 16);  // label offset
  volume.push_back('\0');
  const std::uint32_t volumeOffset = header;
  const std::uint32_t baseOffset = volumeOffset + static_cast<std::uint32_t>(volume.size());
  const std::uint32_t suffixOffset = baseOffset + static_cast<std::uint32_t>(s.basePath.size()) + 1;
  const std::uint32_t wideBase = suffixOffset + static_cast<std::uint32_t>(s.suffix.size()) + 1;
  const std::uint32_t wideSuffix = wideBase + static_cast<std::uint32_t>(Wide(s.basePath).size()) + 2;
  std::string body = volume;
  body += s.basePath;
  body.push_back('\0');
  body += s.suffix;
  body.push_back('\0');
  if (s.unicodeInfo) {
    body += Wide(s.basePath);
    Put16(body, 0);
    body += Wide(s.suffix);
    Put16(body, 0);
  }
  std::string info;
  Put32(info, header + static_cast<std::uint32_t>(body.size()));
  Put32(info, header);
  Put32(info, s.noVolume ? 0x02 : 0x01);
  Put32(info, volumeOffset);
  Put32(info, baseOffset);
  Put32(info, 0);  // CommonNetworkRelativeLinkOffset
  Put32(info, suffixOffset);
  if (s.unicodeInfo) {
    Put32(info, wideBase);
    Put32(info, wideSuffix);
  }
  return info + body;
}

inline std::string Build(const Recipe& s) {
  std::uint32_t flags = 0;
  if (s.idList) flags |= 0x01;
  if (s.linkInfo) flags |= 0x02;
  if (s.name) flags |= 0x04;
  if (s.relativePath) flags |= 0x08;
  if (s.workingDir) flags |= 0x10;
  if (s.arguments) flags |= 0x20;
  if (s.iconLocation) flags |= 0x40;
  if (s.unicode) flags |= 0x80;
  for (const auto& b : s.blocks)
    if (b.signature == 0xA0000001) flags |= 0x200;  // HasExpString

  std::string out;
  Put32(out, 76);
  // The shell-link class id 00021401-0000-0000-C000-000000000046.
  out += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  Put32(out, flags);
  Put32(out, 0x20);  // FILE_ATTRIBUTE_ARCHIVE
  for (int i = 0; i < 6; ++i) Put32(out, 0x01D9A1B2 + i);  // three FILETIMEs
  Put32(out, 123456);                                      // target size
  Put32(out, static_cast<std::uint32_t>(s.iconIndex));
  Put32(out, 1);  // SW_SHOWNORMAL
  Put16(out, 0);  // hotkey
  out.append(10, '\0');

  if (s.idList) {
    // One root item (My Computer) and the terminating zero.
    std::string items;
    Put16(items, 20);
    items += std::string("\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D",
                         18);
    Put16(items, 0);
    Put16(out, static_cast<std::uint32_t>(items.size()));
    out += items;
  }
  if (s.linkInfo) out += LinkInfo(s);

  for (const auto* text : {&s.name, &s.relativePath, &s.workingDir, &s.arguments,
                           &s.iconLocation}) {
    if (!*text) continue;
    if (s.unicode) {
      const std::string w = Wide(**text);
      Put16(out, static_cast<std::uint32_t>(w.size() / 2));
      out += w;
    } else {
      Put16(out, static_cast<std::uint32_t>((*text)->size()));
      out += **text;
    }
  }

  if (s.tracker) {
    Put32(out, 96);
    Put32(out, 0xA0000003);
    out.append(88, '\x5A');
  }
  for (const auto& b : s.blocks) {
    Put32(out, 788);
    Put32(out, b.signature);
    std::string ansi = b.ansi;
    ansi.resize(260, '\0');
    std::string wide = Wide(b.unicode);
    wide.resize(520, '\0');
    out += ansi + wide;
  }
  Put32(out, 0);  // terminal block
  return out;
}

}  // namespace veltrano::formats::lnkgen
