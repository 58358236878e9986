// One-shot deflate through zlib, at the best compression unless told. Header only and
// plain C++17, so that the build-machine tools (icongen, webembed) share it
// with the program without linking the rest of base.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace veltrano::zdeflate {

// Compresses all of in. windowBits as deflateInit2 takes it: 15 for a zlib
// stream, 15 + 16 for a gzip member (no name, no time, so output is
// reproducible). "" on a zlib failure.
inline std::string Deflate(std::string_view in, int windowBits, int strategy = Z_DEFAULT_STRATEGY,
                           int level = Z_BEST_COMPRESSION) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 9, strategy) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// A gzip member of in; "" on a zlib failure.
inline std::string Gzip(std::string_view in, int level = Z_BEST_COMPRESSION) {
  return Deflate(in, 15 + 16, Z_DEFAULT_STRATEGY, level);
}

}  // namespace veltrano::zdeflate
