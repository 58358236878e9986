// Cover pictures of MPRIS players. A player names its cover with
// mpris:artUrl, which can point anywhere; only two kinds are ever read:
//
//  - a `data:` URL with a base64 PNG or JPEG, the bytes the player handed
//    over itself;
//  - a `file:` URL of a file that is one of the player's own files:
//      * a picture (.jpg, .jpeg, .png) in the folder of the track it plays
//        (the track's xesam:url being a local file), or below it, where
//        players find a folder's "cover.jpg"; or
//      * a file owned by this user in the user's cache folder
//        ($XDG_CACHE_HOME, ~/.cache), runtime folder ($XDG_RUNTIME_DIR) or
//        directly or deeper in /tmp, where players and browsers write the
//        pictures they fetched or took out of a file.
//    The path is percent-decoded and resolved (symbolic links followed)
//    before these rules apply; the file must be a regular one of at most
//    kMaxCoverFile bytes and is opened without following a last link and
//    without waiting (a FIFO or device never hangs or is read).
//
// Addresses of any other kind (http, https, ...) are never fetched. What is
// read must be a PNG or JPEG by its first bytes; it is decoded, fitted into
// px x px (aspect kept) and encoded as PNG. All functions are stateless and
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::platform {

inline constexpr std::uintmax_t kMaxCoverFile = 16u << 20;

// The local path of a "file:" URL ("file:///a%20b", "file://localhost/x"):
// percent-decoded, absolute, without NUL bytes; an error for anything else.
Result<std::string> fileURLPath(std::string_view url);

// The resolved path of the cover file that `artUrl` names, when the rules
// above allow it for a track at `trackUrl` (may be empty or not a file: URL).
Result<std::string> allowedCoverFile(std::string_view artUrl, std::string_view trackUrl);

// The picture's bytes: a data URL's, or an allowed file's, read safely.
Result<std::string> readCover(std::string_view artUrl, std::string_view trackUrl);

// A tag that changes whenever the cover does (the URL, and for a file its
// size and modification time); empty when the cover cannot be read safely.
std::string coverTagOf(std::string_view artUrl, std::string_view trackUrl);

// PNG or JPEG bytes as a PNG fitted into px x px; never larger than the
// picture itself.
Result<std::string> coverPNG(std::string_view picture, int px);

// The pixel size that a JPEG's header gives, or an error when it holds none.
struct pictureSize {
  int width = 0, height = 0;
};
Result<pictureSize> jpegSize(std::string_view jpeg);

}  // namespace veltrano::platform
