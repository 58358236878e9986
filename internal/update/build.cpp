/*
 * Supplies the updater's fixed settings: the manifest address, the vendor domain, and the release
 * key as raw bytes decoded from the build's Base64 text.
 */
#include <openssl/evp.h>

#include "internal/update/update.h"

#ifndef VELTRANO_RELEASE_KEY
#define VELTRANO_RELEASE_KEY ""
#endif

namespace veltrano::update {

std::string_view DefaultManifestURL() { return "https://veltrano.app/update/manifest.json"; }

std::string_view VendorDomain() { return "veltrano.app"; }

std::string ReleaseKey() {
  // Standard Base64 of 32 bytes is 44 characters with one "=".
  constexpr std::string_view text = VELTRANO_RELEASE_KEY;
  if (text.size() != 44) return {};
  std::string out(33, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding as data: 44 characters give 33 bytes, the last standing for
  // "=", so it is cut.
  if (n != 33 || text.back() != '=') return {};
  out.resize(32);
  return out;
}

}  // namespace veltrano::update
