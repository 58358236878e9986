// Cover pictures decoded in a child process, so that a hostile JPEG (one
// that sends libjpeg into minutes of work, or gigabytes) costs at most the
// limits below and never a thread or the memory of the program itself; the
// icons' SVG pictures are drawn the same way (icons/iconchild.h).
//
// The program runs itself again with a hidden first argument (kDrawCover)
// and the picture's bytes on its standard input; its entry point hands that
// call to DrawCoverMain before anything else.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::platform {

inline constexpr std::string_view kDrawCover = "--draw-cover";

struct coverLimits {
  std::chrono::milliseconds wall{std::chrono::seconds(5)};
  int cpuSeconds = 3;
  std::size_t memoryBytes = std::size_t{1} << 30;
};

// Runs `program kDrawCover <cpu> <memory> <px>` with `picture` as its input
// and returns the PNG it prints: coverPNG(picture, px) of that process, or
// its error.
Result<std::string> DrawCoverInChild(const std::string& program, std::string_view picture, int px,
                                     const coverLimits& limits = {});

// The child's side, given the arguments after kDrawCover: reads the picture
// from standard input, writes the PNG (or "error: " and the message) to
// standard output; returns the exit status.
int DrawCoverMain(const std::vector<std::string>& args);

}  // namespace veltrano::platform
