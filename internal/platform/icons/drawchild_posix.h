// The program run again as a child to draw one picture under limits, for
// pictures that may be hostile (an SVG that takes minutes of CPU, a JPEG
// that sends its decoder into gigabytes): the icons (iconchild.h) and the
// players' covers (media/coverchild_linux.h) are drawn this way.
//
// The parent starts `program <flag> <cpu seconds> <memory bytes> <px> <extra...>`
// and reads at most a PNG's worth of standard output until the wall-clock
// limit, past which the child is killed. The child lowers its own CPU-time
// and address-space limits before it reads a byte of the picture (past the
// CPU time the kernel ends it), then prints the PNG, or "error: " and the
// message.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::platform {

struct drawLimits {
  std::chrono::milliseconds wall;
  int cpuSeconds;
  std::size_t memoryBytes;
};

// What the parent says when the child fails without a message of its own,
// and when it is stopped at a limit.
struct drawFailures {
  std::string_view failed;
  std::string_view tooSlow;
};

// Runs the child (standard input from `inFd` when >= 0) and returns its PNG
// or its error.
Result<std::string> RunDrawingChild(const std::string& program, std::string_view flag, int px,
                                    const std::vector<std::string>& extra, int inFd,
                                    const drawLimits& limits, const drawFailures& failures);

// The child's side, given the arguments after the flag: checks that the
// two limits and the picture's size in pixels come first and `extra`
// arguments after them (`what` names the picture in the error), enters the
// limits and silences standard error (decoders print warnings of their own).
// 0 with the size in `px` and the extra arguments in `rest`; otherwise the
// error is printed and the result is the exit status.
int EnterDrawingChild(const std::vector<std::string>& args, std::size_t extra,
                      std::string_view what, int& px, std::vector<std::string>& rest);

// Prints the child's outcome and returns its exit status.
int FinishDrawingChild(const Result<std::string>& png);

// Writes all of `bytes` to `fd`; false on a failed write.
bool WriteAllTo(int fd, std::string_view bytes);

}  // namespace veltrano::platform
