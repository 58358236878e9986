/*
 * Turns a text into a square greyscale PNG of its QR code, held in memory. libqrencode makes the
 * module matrix, the matrix is painted into a size by size byte buffer, and libpng writes that
 * buffer through a callback into a string. A failure in any of these stages comes back as an error
 * result.
 */
#include <png.h>
#include <qrencode.h>

#include <csetjmp>
#include <memory>
#include <vector>

#include "internal/auth/auth.h"

namespace veltrano::auth {

namespace {

struct PNGSink {
  std::string bytes;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PNGSink*>(png_get_io_ptr(png));
  sink->bytes.append(reinterpret_cast<const char*>(data), n);
}

void FlushNothing(png_structp) {}

// Encodes 8-bit grey rows as a PNG. Kept free of objects with destructors
// between setjmp and the calls that may jump back to it.
bool EncodeGrey(const std::vector<png_bytep>& rows, int size, PNGSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports a failed call by jumping back to here, so the jump point must be set before the
  // calls below. The second arrival frees both structs and returns false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, WriteBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> QRCodePNG(std::string_view text, int size) {
  // The copy supplies the terminating NUL that a string_view does not promise and the C call
  // needs.
  std::string s(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString8bit(s.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!qr) return Error("qr code: content too long");
  // The standard quiet zone of four modules on every side; whole pixels per
  // module, the picture centred in the square.
  const int modules = qr->width + 8;
  // Integer division keeps modules at whole pixels. A code 21 modules wide has 29 with its
  // margins, so size 256 gives scale 8, 232 pixels in use, and an offset of 12 + 32 = 44.
  const int scale = size / modules;
  // This also stops a zero or negative size before it is cast to an unsigned buffer size.
  if (scale < 1) return Error("qr code: image too small");
  const int offset = (size - scale * modules) / 2 + 4 * scale;
  std::vector<png_byte> pixels(static_cast<std::size_t>(size) * size, 0xFF);
  for (int y = 0; y < qr->width; ++y)
    for (int x = 0; x < qr->width; ++x) {
      // libqrencode keeps the dark or light state in the lowest bit; the other bits describe the
      // kind of module.
      if ((qr->data[y * qr->width + x] & 1) == 0) continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          pixels[static_cast<std::size_t>(offset + y * scale + dy) * size + offset + x * scale +
                 dx] = 0;
    }
  // The row pointers refer into pixels, which must not be resized or destroyed before encoding
  // ends.
  std::vector<png_bytep> rows(static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * size;
  PNGSink sink;
  if (!EncodeGrey(rows, size, &sink)) return Error("qr code: png encoding failed");
  return std::move(sink.bytes);
}

}  // namespace veltrano::auth
