/*
 * Converts between raw bytes and PEM text. EncodePEM builds the base64 by hand, then wraps it
 * between header and footer. DecodePEM scans for header lines and hands the text between header
 * and footer to DecodeBase64; a candidate that fails a check is dropped and the scan goes on
 * behind its header.
 */
#include "internal/tlsutil/pem.h"

#include <cstdint>

namespace veltrano::tlsutil {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet. '=' also gives -1, so DecodeBase64 has to handle padding before it calls
// this.
int B64Val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Standard base64 with padding; white space between characters is skipped.
bool DecodeBase64(std::string_view in, std::string& out) {
  // The low `bits` bits of acc are still unwritten; older ones shift out at the top harmlessly.
  // "YW" gives 24 and 22, so acc is 1558 with 12 bits, and 1558 >> 4 writes 97, 'a'.
  std::uint32_t acc = 0;
  int bits = 0;
  int pad = 0;
  std::size_t chars = 0;
  for (char c : in) {
    if (IsSpace(c)) continue;
    ++chars;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return false;  // data after padding
    int v = B64Val(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Refuses "YWJ" (three characters) and "Y===" (three pads).
  if (chars % 4 != 0 || pad > 2) return false;
  // Leftover bits must be zero, as a canonical encoder writes them.
  return (acc & ((1u << bits) - 1)) == 0;
}

const Error& BadPEM() {
  static const Error e("bad pem");
  return e;
}

}  // namespace

std::string EncodePEM(std::string_view type, std::string_view der) {
  std::string b64;
  b64.reserve((der.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= der.size(); i += 3) {
    // Without the casts to uint8_t, a signed char such as 0xff would sign-extend and overwrite its
    // neighbours' bits.
    std::uint32_t v = (static_cast<std::uint8_t>(der[i]) << 16) |
                      (static_cast<std::uint8_t>(der[i + 1]) << 8) |
                      static_cast<std::uint8_t>(der[i + 2]);
    b64 += kAlphabet[(v >> 18) & 63];
    b64 += kAlphabet[(v >> 12) & 63];
    b64 += kAlphabet[(v >> 6) & 63];
    b64 += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==" ("a" is "YQ=="), two give three and "=".
  if (std::size_t rest = der.size() - i; rest > 0) {
    std::uint32_t v = static_cast<std::uint8_t>(der[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(der[i + 1]) << 8;
    b64 += kAlphabet[(v >> 18) & 63];
    b64 += kAlphabet[(v >> 12) & 63];
    b64 += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    b64 += '=';
  }
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  for (std::size_t k = 0; k < b64.size(); k += 64) {
    out.append(b64, k, 64);
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

Result<PEMBlock> DecodePEM(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::size_t from = 0;
  while (true) {
    auto b = text.find(kBegin, from);
    if (b == std::string_view::npos) return BadPEM();
    // Moving on before the checks makes each `continue` below resume behind this header, so the
    // loop ends.
    from = b + kBegin.size();
    // The header must start a line.
    if (b > 0 && text[b - 1] != '\n') continue;
    auto typeEnd = text.find(kDashes, from);
    auto eol = text.find('\n', from);
    if (typeEnd == std::string_view::npos || (eol != std::string_view::npos && eol < typeEnd))
      continue;
    std::string type(text.substr(from, typeEnd - from));
    std::size_t bodyStart = typeEnd + kDashes.size();
    while (bodyStart < text.size() &&
           (text[bodyStart] == '\r' || text[bodyStart] == ' ' || text[bodyStart] == '\t'))
      ++bodyStart;
    if (bodyStart < text.size() && text[bodyStart] != '\n') continue;
    // Must be built before type is moved into the block.
    std::string footer = "-----END " + type + "-----";
    auto end = text.find(footer, bodyStart);
    if (end == std::string_view::npos) continue;
    PEMBlock block{std::move(type), {}};
    if (!DecodeBase64(text.substr(bodyStart, end - bodyStart), block.bytes)) continue;
    return block;
  }
}

}  // namespace veltrano::tlsutil
