/*
 * Turns audio bytes into 16-bit sample vectors, changes their rate, and writes samples back out as
 * a WAV file. DecodeAudio picks the reader by content type: WAV bodies go to FromWAV, raw
 * big-endian ones straight to Samples, which also holds the length limit. WAVAt16k uses the same
 * FromWAV but passes a place for the rate, which lifts the rate and length limits, and then hands
 * the samples to Resample. Format refusals are built by FormatError, so that they end with what to
 * send instead.
 */
#include "internal/speech/audio.h"
#include "internal/base/ascii.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace veltrano::speech {

namespace {

constexpr std::string_view kWant = "send 16 kHz mono 16-bit PCM as audio/wav";

// The caller makes sure that four bytes exist at `at`. Going through unsigned char keeps a byte of
// 0x80 or more from spreading its sign over the higher bits.
std::uint32_t LE32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t LE16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

Error FormatError(std::string_view why) {
  return ErrAudioFormat().WithMessage("unsupported audio: " + std::string(why) + " \u2014 " +
                                      std::string(kWant));
}

Result<std::vector<std::int16_t>> Samples(std::string_view pcm, bool bigEndian) {
  if (pcm.size() % 2 != 0) return FormatError("odd number of bytes");
  // Checked before anything is allocated: 16000 * 10 allows 160000 samples, or 320000 bytes, and
  // exactly that many still pass.
  if (pcm.size() / 2 > static_cast<std::size_t>(kSampleRate) * kMaxSeconds)
    return ErrAudioTooLong().WithMessage(
        "audio too long: at most " + std::to_string(kMaxSeconds) + " seconds");
  std::vector<std::int16_t> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The bytes 0x12 0x34 become 0x1234 when big endian and 0x3412 when little endian, whatever
    // the host's own order.
    auto lo = static_cast<unsigned char>(pcm[2 * i + (bigEndian ? 1 : 0)]);
    auto hi = static_cast<unsigned char>(pcm[2 * i + (bigEndian ? 0 : 1)]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
  }
  return out;
}

// Walks the chunks until the data chunk, which must come after the format chunk; unknown chunks
// are skipped. With `anyRate` null the rate must be kSampleRate and Samples limits the length;
// otherwise the file's rate is stored there and any length is taken.
Result<std::vector<std::int16_t>> FromWAV(std::string_view b, int* anyRate = nullptr) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return FormatError("not a WAV file");
  bool haveFormat = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string_view id = b.substr(at, 4);
    const std::uint32_t size = LE32(b, at + 4);
    const std::size_t start = at + 8;
    if (id == "fmt ") {
      if (size < 16 || start + 16 > b.size()) return FormatError("short format chunk");
      std::uint16_t format = LE16(b, start);
      const std::uint16_t channels = LE16(b, start + 2);
      const std::uint32_t rate = LE32(b, start + 4);
      const std::uint16_t bits = LE16(b, start + 14);
      // WAVE_FORMAT_EXTENSIBLE names its real format in the sub-format's
      // first two bytes.
      if (format == 0xFFFE && size >= 40 && start + 26 <= b.size()) format = LE16(b, start + 24);
      if (format != 1) return FormatError("compressed WAV");
      if (channels != 1) return FormatError(std::to_string(channels) + " channels");
      if (anyRate != nullptr) {
        *anyRate = static_cast<int>(rate);
      } else if (rate != kSampleRate) {
        return FormatError(std::to_string(rate) + " Hz");
      }
      if (bits != 16) return FormatError(std::to_string(bits) + "-bit samples");
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return FormatError("data before format");
      // Streaming writers leave the size open (0 or all ones): take the rest.
      std::size_t len = size;
      // A size that runs past the end is cut back too, so a truncated file gives what it has. The
      // loop condition keeps `start` within b.size(), so the subtraction cannot wrap.
      if (size == 0 || size == 0xFFFFFFFF || start + len > b.size()) len = b.size() - start;
      if (anyRate != nullptr) {
        // Any length: a tool's file, not a request.
        std::vector<std::int16_t> out(len / 2);
        // An odd last byte is left out by len / 2 here, where Samples would refuse it.
        for (std::size_t i = 0; i < out.size(); ++i)
          out[i] = static_cast<std::int16_t>(LE16(b, start + 2 * i));
        return out;
      }
      return Samples(b.substr(start, len), false);
    }
    // Chunks are padded to an even length: one of 5 bytes starting at 20 puts the next header at
    // 26.
    at = start + size + (size & 1);
    if (at < start) break;  // size wrapped
  }
  return FormatError("no audio in WAV file");
}

}  // namespace

const Error& ErrAudioFormat() {
  static const Error e = Error::Sentinel("unsupported audio");
  return e;
}

const Error& ErrAudioTooLong() {
  static const Error e = Error::Sentinel("audio too long");
  return e;
}

Result<std::vector<std::int16_t>> DecodeAudio(std::string_view contentType,
                                              std::string_view body) {
  const std::string ct = ascii::Lower(contentType);
  const std::string type = Trim(std::string_view(ct).substr(0, ct.find(';')));
  if (type == "audio/wav" || type == "audio/wave" || type == "audio/x-wav" ||
      type == "audio/vnd.wave")
    return FromWAV(body);
  if (type == "audio/l16") {
    // Parameters: rate is required, channels defaults to 1.
    std::string rate;
    std::string channels = "1";
    // Without a ';' find gives npos, which substr would throw on; min turns it into an empty rest.
    std::string_view rest = std::string_view(ct).substr(std::min(ct.size(), ct.find(';')));
    while (!rest.empty()) {
      rest.remove_prefix(1);
      const auto next = rest.find(';');
      const std::string param = Trim(rest.substr(0, next));
      // The rest keeps its leading ';', which the next round removes, so every round shortens it
      // and the loop ends.
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
      const auto eq = param.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = Trim(param.substr(0, eq));
      const std::string value = Trim(param.substr(eq + 1));
      if (key == "rate") rate = value;
      if (key == "channels") channels = value;
    }
    // Compared as text, so "016000" is refused as well. A repeated parameter counts with its last
    // value.
    if (rate != std::to_string(kSampleRate)) return FormatError("rate " + (rate.empty() ? "missing" : rate));
    if (channels != "1") return FormatError(channels + " channels");
    return Samples(body, true);
  }
  return FormatError(type.empty() ? std::string("no Content-Type") : "Content-Type " + type);
}

Result<std::vector<std::int16_t>> WAVAt16k(std::string_view wav) {
  int rate = 0;
  auto samples = FromWAV(wav, &rate);
  if (!samples.ok()) return samples.error();
  // A header rate too large for int arrives here as a negative number, and Resample divides by the
  // rate.
  if (rate <= 0) return FormatError("no sample rate");
  return Resample(*samples, rate, kSampleRate);
}

std::vector<std::int16_t> Resample(const std::vector<std::int16_t>& in, int from, int to) {
  if (from == to || in.empty()) return in;
  constexpr int kTaps = 24;
  constexpr double kPi = 3.14159265358979323846;
  const double step = static_cast<double>(from) / to;
  // Going down, the cutoff follows the lower rate so that higher tones don't fold back: 48000 to
  // 16000 gives step 3 and cutoff about 0.317.
  const double cutoff = std::min(1.0, static_cast<double>(to) / from) * 0.95;
  const auto n = static_cast<std::size_t>(static_cast<double>(in.size()) / step);
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * step;
    const auto center = static_cast<long>(t);
    double acc = 0;
    for (long k = center - kTaps + 1; k <= center + kTaps; ++k) {
      // Samples beyond either end count as silence, and the weights are not rescaled for them.
      if (k < 0 || k >= static_cast<long>(in.size())) continue;
      const double x = t - static_cast<double>(k);
      const double arg = kPi * cutoff * x;
      const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.5 + 0.5 * std::cos(kPi * x / kTaps);
      acc += in[static_cast<std::size_t>(k)] * cutoff * sinc * window;
    }
    // The filter can overshoot the 16-bit range, and converting such a double unclamped would be
    // undefined.
    out[i] = static_cast<std::int16_t>(std::clamp(acc, -32768.0, 32767.0));
  }
  return out;
}

std::string EncodeWAV(const std::vector<std::int16_t>& samples, int rate) {
  std::string out;
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto le16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out += "RIFF";
  // The size counts what follows these first 8 bytes: 4 for "WAVE", 24 for the format chunk, 8 for
  // the data header. 100 samples give 236, in a file of 244 bytes.
  le32(36 + bytes);
  out += "WAVEfmt ";
  le32(16);
  le16(1);
  le16(1);
  le32(static_cast<std::uint32_t>(rate));
  le32(static_cast<std::uint32_t>(rate * 2));
  le16(2);
  le16(16);
  out += "data";
  le32(bytes);
  for (std::int16_t s : samples) le16(static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace veltrano::speech
