// The media players of a Linux session, behind NewMediaPlayers: every
// player that owns an "org.mpris.MediaPlayer2.*" name on the session bus.
//
// GLib's D-Bus client is loaded at run time (no link-time dependency) and
// runs a main loop of its own on one thread, with a private connection to
// the bus. It follows the bus's NameOwnerChanged for players that come and
// go, each player's PropertiesChanged and Seeked signals, and reads a
// player's Position (which has no change signal) after each of them. The
// listener is called on that thread.
//
// Without a session bus (or without GLib) Now() is empty and Control says
// why; the bus is looked for again every few seconds, and a lost bus the
// same way, so players show once it is there.
#pragma once

#include <memory>
#include <string>

#include "internal/platform/media/media.h"

namespace veltrano::platform {

// The players on the bus at `address` (a D-Bus address); an empty address
// takes the session bus ($DBUS_SESSION_BUS_ADDRESS, or the one in
// $XDG_RUNTIME_DIR). JPEG covers are decoded by `coverProgram` run with
// kDrawCover (coverchild_linux.h); empty, the running program itself.
std::unique_ptr<MediaPlayers> NewMprisPlayers(std::string address, std::string coverProgram = "");

}  // namespace veltrano::platform
