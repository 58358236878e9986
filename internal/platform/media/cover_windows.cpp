/*
 * Turns cover bytes into a scaled PNG with the Windows Imaging Component (WIC). The picture's
 * memory is wrapped in a stream, its first frame decoded, converted to 32-bit BGRA, scaled to the
 * size that the caller's fit function picks, and copied out as RGBA for encodePNG. Each stage
 * draws its pixels from the one before it and the stream does not copy the bytes, so the picture
 * must stay in place until CopyPixels returns. A WIC call that fails ends the work with an error
 * that names it.
 */
#include <windows.h>
#include <wincodec.h>

#include <limits>

#include "internal/platform/icons/icon.h"
#include "internal/platform/media/wincover.h"
#include "internal/platform/media/winrt_windows.h"
#include "internal/platform/media/wsession.h"

namespace veltrano::platform {

namespace {

using winrt::comPtr;

// {cacaf262-9370-4615-a13b-9f5539da4c0a}
constexpr GUID kCLSIDImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
// GUID_WICPixelFormat32bppBGRA {6fddc324-4e03-4bfe-b185-3d77768dc90f}, the
// format every decoder converts to.
constexpr GUID kPixelFormatBGRA = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};

Error wicError(const char* call, HRESULT hr) {
  return Errorf("unreadable cover picture ({} failed, 0x{:08x})", call,
                static_cast<std::uint32_t>(hr));
}

// COM on this thread for as long as it lives, unless the thread had it.
struct comScope {
  // A thread already in a single-threaded apartment makes this fail with RPC_E_CHANGED_MODE; COM
  // is usable there all the same, so the failure is not reported. S_FALSE, for a thread already
  // initialised this way, counts as success and has to be balanced by CoUninitialize too.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~comScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

Result<std::string> scaleCoverPicture(
    const std::string& picture, const std::function<Result<std::pair<int, int>>(int, int)>& fit) {
  if (picture.empty()) return Error("no cover picture");
  if (picture.size() > kMaxCoverBytes) return Error("the cover picture is too large");
  comScope com;
  // The objects below go before COM does.
  comPtr<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(kCLSIDImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IWICImagingFactory), factory.putVoid());
  if (FAILED(hr)) return wicError("CoCreateInstance(WICImagingFactory)", hr);
  comPtr<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(stream.put()))) return wicError("CreateStream", hr);
  // WIC reads the memory as it is; it never writes to a stream it decodes.
  auto* bytes = reinterpret_cast<BYTE*>(const_cast<char*>(picture.data()));
  if (FAILED(hr = stream->InitializeFromMemory(bytes, static_cast<DWORD>(picture.size()))))
    return wicError("InitializeFromMemory", hr);
  comPtr<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                   WICDecodeMetadataCacheOnDemand, decoder.put())))
    return wicError("CreateDecoderFromStream", hr);
  comPtr<IWICBitmapFrameDecode> frame;
  // Only frame 0 is used, so a file with several pictures shows its first.
  if (FAILED(hr = decoder->GetFrame(0, frame.put()))) return wicError("GetFrame", hr);
  UINT w = 0, h = 0;
  if (FAILED(hr = frame->GetSize(&w, &h))) return wicError("GetSize", hr);
  // Compared as unsigned, before the casts below: a width over INT_MAX would otherwise turn
  // negative on its way into fit.
  if (w > static_cast<UINT>(kMaxCoverSide) || h > static_cast<UINT>(kMaxCoverSide))
    return Errorf("bad cover picture size {}x{}", w, h);
  auto size = fit(static_cast<int>(w), static_cast<int>(h));
  if (!size.ok()) return size.error();
  const auto [sw, sh] = *size;

  // Conversion first and scaling after, so that the scaler works on the
  // one format every WIC has it for.
  comPtr<IWICFormatConverter> converter;
  if (FAILED(hr = factory->CreateFormatConverter(converter.put())))
    return wicError("CreateFormatConverter", hr);
  if (FAILED(hr = converter->Initialize(frame.get(), kPixelFormatBGRA, WICBitmapDitherTypeNone,
                                        nullptr, 0.0, WICBitmapPaletteTypeCustom)))
    return wicError("IWICFormatConverter::Initialize", hr);
  comPtr<IWICBitmapScaler> scaler;
  if (FAILED(hr = factory->CreateBitmapScaler(scaler.put())))
    return wicError("CreateBitmapScaler", hr);
  if (FAILED(hr = scaler->Initialize(converter.get(), static_cast<UINT>(sw), static_cast<UINT>(sh),
                                     WICBitmapInterpolationModeFant)))
    return wicError("IWICBitmapScaler::Initialize", hr);

  rgbaImage image{sw, sh, {}};
  // Four bytes a pixel with no padding between rows: a 64 x 48 result has a stride of 256 and a
  // buffer of 12288 bytes.
  const UINT stride = static_cast<UINT>(sw) * 4;
  image.pixels.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(sh));
  if (FAILED(hr = scaler->CopyPixels(nullptr, stride, static_cast<UINT>(image.pixels.size()),
                                     image.pixels.data())))
    return wicError("CopyPixels", hr);
  // Swaps only the first and third byte of each pixel; green and alpha already sit where RGBA has
  // them.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    std::swap(image.pixels[i], image.pixels[i + 2]);  // BGRA to RGBA
  return encodePNG(image);
}

}  // namespace veltrano::platform
