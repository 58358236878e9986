// Drawing an icon in a child process, so that a hostile picture (an SVG that
// takes minutes of CPU, or gigabytes) costs at most the limits below and
// never a thread or the memory of the program itself.
//
// The program runs itself again with a hidden first argument (kDrawIcon);
// its entry point hands that call to DrawIconMain before anything else. The
// child lowers its own CPU-time and address-space limits before it reads the
// picture, and the parent kills it at the wall-clock limit. POSIX only:
// Windows asks the shell, which is quick and has no SVG renderer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::platform {

// The hidden first argument that makes the program draw one icon and exit.
inline constexpr std::string_view kDrawIcon = "--draw-icon";

struct iconLimits {
  std::chrono::milliseconds wall{std::chrono::seconds(10)};
  int cpuSeconds = 5;
  std::size_t memoryBytes = std::size_t{1} << 30;
};

// The error of a drawing stopped at one of its limits.
inline constexpr std::string_view kIconTooSlow = "the icon took too long to draw";

// Runs `program kDrawIcon <cpu> <memory> <size> <path>` and returns the PNG
// it prints: ExtractIconPNG(path, size) of that process, or its error.
Result<std::string> DrawIconInChild(const std::string& program, const std::string& path, int size,
                                    const iconLimits& limits = {});

// The child's side, given the arguments after kDrawIcon: writes the PNG (or
// "error: " and the message) to standard output; returns the exit status.
int DrawIconMain(const std::vector<std::string>& args);

}  // namespace veltrano::platform
