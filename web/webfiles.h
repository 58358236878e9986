// The web client's files, carried inside the program.
//
// The build turns every file under web/ into a constant table; nothing is
// read from disk at run time. The table is immutable and safe to share.
#pragma once

#include <span>
#include <string_view>

namespace veltrano::webfiles {

struct File {
  std::string_view name;  // path inside web/, with "/" separators: "icons/favicon.png"
  std::string_view data;
};

std::span<const File> All();

}  // namespace veltrano::webfiles
