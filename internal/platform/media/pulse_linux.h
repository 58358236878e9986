// The master volume on Linux, behind NewMixer: PulseAudio's protocol, which
// PipeWire serves as well. libpulse is loaded at run time and followed with
// its change events; where it is missing, the pactl program stands in, with
// `pactl subscribe` as the source of change notices. NewMixer takes libpulse
// when it loads, else pactl when it is on PATH, else a mixer whose every
// call says that neither is installed.
//
// Both follow the server's default sink (output): a level is the loudest of
// its channels, and a level set through libpulse keeps the balance between
// them (pactl sets every channel alike). Set and Step unmute the output when
// the new level is above 0, as a volume key does. A lost or absent server is
// tried again every few seconds, so a mixer made before the server came
// starts working once it is there.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/media/media.h"

namespace veltrano::platform {

// The mixer over libpulse; nullptr when libpulse.so.0 cannot be loaded.
std::unique_ptr<Mixer> NewPulseMixer();

// The mixer over the pactl program named (a path, or a name on PATH).
std::unique_ptr<Mixer> NewPactlMixer(std::string pactl);

// What `pactl get-sink-volume` and `pactl get-sink-mute` printed, read as a
// state: the loudest channel's percentage (above 100 reads as 100) and
// "Mute: yes". An error when the volume text holds no percentage.
Result<Volume> parsePactlVolume(std::string_view volume, std::string_view mute);

}  // namespace veltrano::platform
