#include "internal/platform/media/winrt_iid.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <string>

namespace veltrano::platform {

namespace {

// The namespace id the runtime hashes every parameterized signature under,
// 11f47ad5-7b73-42c0-abae-878b1e16adee, in network byte order.
constexpr unsigned char kWinRTNamespace[16] = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                               0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};

// TypedEventHandler`2's own id.
constexpr std::string_view kTypedEventHandler = "{9de1c534-6ae1-11e0-84e1-18a905bcc53f}";

}  // namespace

guidValue parameterizedIID(std::string_view signature) {
  std::string input(reinterpret_cast<const char*>(kWinRTNamespace), sizeof kWinRTNamespace);
  input.append(signature);
  unsigned char h[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), h, &n, EVP_sha1(), nullptr);
  guidValue g;
  g.data1 = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) |
            std::uint32_t{h[3]};
  g.data2 = static_cast<std::uint16_t>((h[4] << 8) | h[5]);
  // Version 5 in the high nibble of the third group, the RFC 4122 variant in
  // the top bits of the fourth.
  g.data3 = static_cast<std::uint16_t>((((h[6] << 8) | h[7]) & 0x0fff) | 0x5000);
  g.data4[0] = static_cast<std::uint8_t>((h[8] & 0x3f) | 0x80);
  for (int i = 1; i < 8; ++i) g.data4[i] = h[8 + i];
  return g;
}

std::string guidText(const guidValue& g) {
  return fmt::format("{{{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}}}",
                     g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                     g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

std::string typedEventHandlerSignature(std::string_view senderClass, std::string_view senderIID,
                                       std::string_view argsClass, std::string_view argsIID) {
  return fmt::format("pinterface({};rc({};{});rc({};{}))", kTypedEventHandler, senderClass,
                     senderIID, argsClass, argsIID);
}

}  // namespace veltrano::platform
