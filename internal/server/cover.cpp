// The cover picture of what the PC plays, for paired phones only.
//
// GET /api/cover?tag=… names a cover by the tag of the live connection's
// media message; the picture comes from the player's own files or data
// through MediaPlayers::Cover, never from an address, and only while the
// PC shows what plays. The tag changes with the picture, so a phone may
// keep the reply.

#include "internal/server/app.h"

namespace veltrano::server {

namespace {

// Pixels on the longer side: twice the strip's picture, for sharp screens.
constexpr int kCoverPx = 256;
// Covers kept in memory; a player's queue seldom goes back further.
constexpr std::size_t kCoversKept = 6;

}  // namespace

void App::handleCover(httpx::Request& r, httpx::Response& w) {
  const std::string tag = r.Query("tag");
  const auto none = [&] { writeErr(w, 404, "no cover picture"); };
  if (tag.empty() || tag.size() > 256 || !Players || !stateHub_) return none();
  if (!Store->Snapshot()->Settings.ShowNowPlaying) return none();
  const std::string player = stateHub_->CoverPlayer(tag);
  if (player.empty()) return none();

  std::shared_ptr<const std::string> png;
  {
    std::lock_guard lk(coverMu_);
    for (auto& [t, bytes] : covers_)
      if (t == tag) png = bytes;
  }
  if (!png) {
    auto got = Players->Cover(player, kCoverPx);
    // Not logged: a cover's path or address may name the album.
    if (!got.ok()) return none();
    // The player's tag may have moved on while it was read: the picture is
    // kept only for a tag that is still current.
    if (stateHub_->CoverPlayer(tag) != player) return none();
    png = std::make_shared<const std::string>(std::move(*got));
    std::lock_guard lk(coverMu_);
    covers_.emplace_back(tag, png);
    if (covers_.size() > kCoversKept) covers_.erase(covers_.begin());
  }
  w.Header().Set("Content-Type", "image/png");
  w.Header().Set("Cache-Control", "private, max-age=86400, immutable");
  w.WriteHeader(200);
  w.Write(*png);
}

}  // namespace veltrano::server
