// Spoken sentences, the program's own model and a folder per test, for the
// speech tests and those that recognize real speech. Test-only, header-only.
//
// espeak-ng speaks the sentence: on Linux when the test runs; on Windows,
// which has no espeak-ng, on the build machine, for the sentences that
// internal/speech/CMakeLists.txt lists (VELTRANO_SPEECH_SAID is their
// folder, VELTRANO_PROGRAM_DIR the folder of veltrano.exe and its model).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef VELTRANO_SPEECH_SAID
#include "internal/proc/spawn_posix.h"
#endif
#include "internal/speech/audio.h"
#include "internal/speech/recognizer.h"
#include "internal/testkit/files.h"

namespace veltrano::speech::testenv {

// A test with a fresh folder of its own; Write puts a file in it and gives
// its path.
class Folder : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    testkit::WriteFile(dir_ / name, text);
    return (dir_ / name).string();
  }
  testkit::TempDir tmp_;
  const std::filesystem::path& dir_ = tmp_.path();
};

// The options the program uses. `missing` says what is not installed where a
// test skips for it (Linux without pocketsphinx-en-us or espeak-ng); the
// Windows build always carries its model, so there it stays empty.
inline Options ProgramOptions(std::string& missing) {
#ifdef VELTRANO_PROGRAM_DIR
  missing.clear();
  return DefaultOptions(VELTRANO_PROGRAM_DIR);
#else
  Options o = DefaultOptions("");
  if (!std::filesystem::exists(o.ModelDir) || o.Espeak.empty())
    missing = "needs pocketsphinx-en-us and espeak-ng (scripts/bootstrap)";
  return o;
#endif
}

// The sentence spoken at 16 kHz; empty when it cannot be had. `dir` is a
// scratch folder.
inline std::vector<std::int16_t> Said([[maybe_unused]] const std::filesystem::path& dir,
                                      const std::string& text) {
#ifdef VELTRANO_SPEECH_SAID
  std::string name = text;
  for (char& c : name)
    if (c == ' ') c = '_';
  const std::string wav =
      testkit::ReadFile(std::filesystem::path(VELTRANO_SPEECH_SAID) / (name + ".wav"));
#else
  const auto file = (dir / "say.wav").string();
  auto run = proc::RunBrief({"espeak-ng", "-v", "en-us", "-w", file, "--", text},
                                std::chrono::seconds(20), true);
  if (!run.ok() || run->exit.code != 0) return {};
  const std::string wav = testkit::ReadFile(file);
#endif
  auto pcm = WAVAt16k(wav);
  if (!pcm.ok()) return {};
  // A phone sends a little quiet around the words, and no microphone's
  // quiet is digital zero.
  std::vector<std::int16_t> out(kSampleRate / 4);
  out.insert(out.end(), pcm->begin(), pcm->end());
  out.resize(out.size() + kSampleRate / 4);
  unsigned seed = 1;
  for (auto& s : out) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<std::int16_t>(s + static_cast<int>((seed >> 16) % 61) - 30);
  }
  return out;
}

}  // namespace veltrano::speech::testenv
