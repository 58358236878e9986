/*
 * Reads a file into memory in binary mode; an empty file gives an empty string, and failures name
 * the path.
 */
#include "internal/tlsutil/files.h"

#include <fstream>
#include <sstream>

namespace veltrano::tlsutil {

Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open {}: cannot read", path);
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return Errorf("read {}: failed", path);
  return buf.str();
}

}  // namespace veltrano::tlsutil
