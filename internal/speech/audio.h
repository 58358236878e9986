// Spoken audio as the phone sends it: 16 kHz mono 16-bit PCM, either as a
// WAV file ("audio/wav") or as raw samples ("audio/L16; rate=16000", big
// endian as RFC 2586 has it). Anything else is refused with a message that
// says what to send.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::speech {

inline constexpr int kSampleRate = 16000;
// Longer than any command; a minute of audio would only be a mistake.
inline constexpr int kMaxSeconds = 10;

// Recognisable errors of DecodeAudio.
const Error& ErrAudioFormat();
const Error& ErrAudioTooLong();

// The samples of a request body with its Content-Type.
Result<std::vector<std::int16_t>> DecodeAudio(std::string_view contentType, std::string_view body);

// Samples at `from` Hz brought to `to` Hz (band-limited, for audio made
// at another rate: speech synthesizers, tests and benchmarks).
std::vector<std::int16_t> Resample(const std::vector<std::int16_t>& in, int from, int to);

// The mono 16-bit samples of a WAV file of any rate, brought to 16 kHz.
Result<std::vector<std::int16_t>> WAVAt16k(std::string_view wav);

// A WAV file of 16 kHz mono 16-bit samples (for tests and tools).
std::string EncodeWAV(const std::vector<std::int16_t>& samples, int rate = kSampleRate);

}  // namespace veltrano::speech
