// The web client's files, carried inside the program.
//
// The build turns every file under web/ and the drawn icons into constant
// tables (web/webembed.cpp); nothing is read from disk at run time. The
// table is immutable and safe to share.
#pragma once

#include <span>
#include <string_view>

namespace veltrano::webfiles {

struct File {
  std::string_view name;  // path inside web/, with "/" separators: "icons/favicon.png"
  std::string_view data;
  // For text files (.html .js .css .webmanifest .json .svg): the data as a
  // gzip member at the best compression; empty when that is not smaller.
  std::string_view gzip;
};

std::span<const File> All();

}  // namespace veltrano::webfiles
