// Signed updates: the release manifest, its signatures and the download of
// a release file.
//
// The vendor publishes a small JSON manifest. Each file in it carries a
// SHA-256 digest and an Ed25519 signature by the release key over the
// manifest's version and the file's name, digest and address, so a file is
// trusted only when both the signature (checked before anything is
// downloaded) and the digest (checked after) hold. A download is written to
// its name plus ".part" and renamed into place only once it has passed; on
// every failure the ".part" file is removed.
//
// Thread safety: the free functions keep no state. A Checker is a set of
// settings; its operations may run from several threads at once, as long as
// two downloads never share a target folder and file name (the caller makes
// sure of that).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/update/client.h"

namespace veltrano::update {

// One downloadable file of a release.
struct File {
  std::string Name;       // the file name to save under; only its last path element counts
  std::string Kind;       // "installer" (Windows), "deb" (Debian and Ubuntu)
  std::string Arch;       // "x64", "amd64"; empty means any
  std::int64_t Size = 0;  // informational only
  std::string SHA256;     // 64 hexadecimal digits, either case
  std::string URL;
  std::string Sig;  // standard Base64 of the 64-byte Ed25519 signature
};

struct Manifest {
  std::string Product;
  std::string Version;
  std::string Date;
  std::string Notes;
  std::vector<File> Files;
};

// The most manifest bytes read; a manifest that does not end within them
// fails to decode.
inline constexpr std::size_t kMaxManifest = 1048576;
// The largest download taken (150 MiB).
inline constexpr std::int64_t kMaxDownload = 157286400;

// The longest version and date texts, and release notes, taken from a
// manifest. These fields are shown on the settings page but not signed (the
// version only as part of each file's signature), so they are bounded and may
// hold no control characters; notes may hold line feeds.
inline constexpr std::size_t kMaxVersionText = 64;
inline constexpr std::size_t kMaxDateText = 64;
inline constexpr std::size_t kMaxNotesText = 16384;

// Decodes one JSON value from the first kMaxManifest bytes of body; what
// follows a complete value is ignored. Keys match without regard to case.
// "bad update manifest: ..." or "update manifest has no version".
Result<Manifest> ParseManifest(std::string_view body);

// The exact bytes the release key signs for one file of a manifest.
std::string SignedMessage(std::string_view version, const File& f);

// Checks the file's signature with a 32-byte Ed25519 public key.
Status VerifySig(std::string_view pub, std::string_view version, const File& f);

// Whether an update file may come from this address: https, and the host
// (without port, in lower case) is exactly the domain or "www." and the
// domain. The one-argument form uses the build's vendor domain.
bool AllowedURL(std::string_view address, std::string_view domain);
bool AllowedURL(std::string_view address);

// A version as "v1.2.3-beta+build": three numbers and what follows the first
// "-" or "+". Missing or unreadable numbers are 0.
struct Version {
  std::int64_t Major = 0, Minor = 0, Patch = 0;
  std::string Suffix;
  bool HasSuffix = false;
};
Version split(std::string_view v);
// -1, 0 or 1; a release is newer than its pre-releases.
int compare(std::string_view a, std::string_view b);

// The build's settings (build.cpp).
std::string_view DefaultManifestURL();
std::string_view VendorDomain();
// The release public key, decoded; empty when the build has none.
std::string ReleaseKey();

// The folder downloads go to. POSIX: the user's cache folder
// ($XDG_CACHE_HOME/Veltrano/updates, else ~/.cache/Veltrano/updates), never a
// name in the shared temporary folder that another account could take
// first; without a home, a fresh private folder made there. Windows:
// "Veltrano-update" in the user's own temporary folder.
std::string DownloadFolder();

// Fetches manifests and downloads release files.
struct Checker {
  // The manifest's address; the build's when empty.
  std::string URL;
  // The transport; a client with a 30-second limit when absent. Downloads use
  // the same client with a 10-minute limit.
  std::optional<HTTPSClient> Client;
  // The release public key (32 bytes); the build's when empty.
  std::string Pub;
  // The domain update files must come from; the build's vendor domain when
  // empty.
  std::string Domain;

  // Redirects are followed only to addresses that update files may come
  // from (AllowedURL with Domain), as for downloads.
  Result<Manifest> Fetch(const Context& ctx) const;

  // Whether files can be verified at all: a key of its own or the build's.
  bool HasKey() const { return Pub.size() == 32 || !ReleaseKey().empty(); }

  // Downloads f into folder (created owner-only when missing) and verifies
  // it; the full path of the verified file. Nothing is fetched unless the
  // address is allowed (or allowAnyHost is set) and the signature holds.
  Result<std::string> Download(const Context& ctx, std::string_view version,
                               const std::string& folder, bool allowAnyHost, const File& f) const;

 private:
  HTTPSClient client(std::chrono::milliseconds limit) const;
};

}  // namespace veltrano::update
