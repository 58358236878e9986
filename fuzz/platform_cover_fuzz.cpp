// What media players hand over, on arbitrary bytes: cover addresses, cover
// pictures and pactl's answers are read without crashing, hanging or
// reading outside the data, and a picture that decodes fits its box.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/icons/icon.h"
#include "internal/platform/media/cover_linux.h"
#include "internal/platform/media/pulse_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veltrano::platform;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto path = fileURLPath(bytes); path.ok() && (path->empty() || path->front() != '/'))
    std::abort();
  (void)jpegSize(bytes);
  // JPEG pixels are libjpeg's, drawn in a child under limits in the program;
  // the header above is ours.
  const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
  if (auto png = jpeg ? veltrano::Result<std::string>(veltrano::Error("")) : coverPNG(bytes, 48);
      png.ok()) {
    auto img = decodePNG(*png);
    if (!img.ok() || img->width > 48 || img->height > 48) std::abort();
  }
  const std::size_t half = size / 2;
  if (auto v = parsePactlVolume(bytes.substr(0, half), bytes.substr(half));
      v.ok() && (v->percent < 0 || v->percent > 100))
    std::abort();
  return 0;
}
