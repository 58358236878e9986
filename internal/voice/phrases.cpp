#include "internal/voice/phrases.h"

#include <algorithm>
#include <array>

namespace veltrano::voice {
namespace {

// The phrase table in groups: every phrase of a group gives the same intent.
// A phrase is matched whole, after cleaning (lower case, no wake or polite
// words), so it is written here in lower case and without them.
struct PhraseGroup {
  std::string_view kind, type, target;
  std::int64_t value;
  std::string_view say;
  std::vector<std::string_view> phrases;
};

std::vector<Phrase> buildPhrases() {
  const std::vector<PhraseGroup> groups = {
      {"action",
       "media",
       "playpause",
       0,
       "Play/Pause",
       {"pause", "play", "resume", "play music", "pause music", "resume music", "pause the music",
        "play pause", "pause it", "play it", "unpause", "pause video", "play video",
        "pause the video"}},
      {"action",
       "media",
       "next",
       0,
       "Next track",
       {"next", "next track", "next song", "skip", "skip song", "skip track", "skip this song"}},
      {"action",
       "media",
       "prev",
       0,
       "Previous track",
       {"previous", "previous track", "previous song", "last song", "last track",
        "go back a song"}},
      {"action",
       "media",
       "stop",
       0,
       "Stop",
       {"stop", "stop music", "stop the music", "stop playback"}},
      {"action",
       "media",
       "mute",
       0,
       "Mute toggled",
       {"mute", "unmute", "toggle mute", "mute the sound", "mute sound", "silence", "mute volume"}},
      {"action",
       "volume",
       "",
       100,
       "Volume 100%",
       {"max volume", "maximum volume", "full volume", "volume max"}},
      {"action",
       "system",
       "lock",
       0,
       "Locked",
       {"lock", "lock pc", "lock the pc", "lock computer", "lock the computer", "lock screen",
        "lock the screen", "lock mac", "lock the mac"}},
      {"action",
       "system",
       "sleep",
       0,
       "Going to sleep",
       {"sleep", "go to sleep", "put the pc to sleep", "put the computer to sleep", "sleep mode",
        "pc sleep", "put the mac to sleep"}},
      {"action",
       "system",
       "shutdown",
       0,
       "Shutting down",
       {"shut down", "shutdown", "turn off the pc", "turn off the computer", "power off",
        "shut down the pc", "shut down the computer", "turn off pc", "shut down the mac",
        "turn off the mac"}},
      {"action",
       "system",
       "restart",
       0,
       "Restarting",
       {"restart", "reboot", "restart the pc", "restart the computer", "reboot the pc",
        "restart pc", "restart the mac"}},
      {"action",
       "system",
       "signout",
       0,
       "Signing out",
       {"sign out", "log out", "log off", "sign off"}},
      {"action",
       "system",
       "monitoroff",
       0,
       "Screen off",
       {"screen off", "turn off the screen", "turn off screen", "monitor off",
        "turn off the monitor", "display off"}},
      {"action",
       "keys",
       "alt+f4",
       0,
       "Closed",
       {"close", "close it", "close the game", "exit the game", "quit the game", "close game",
        "close the app", "close app", "close window", "close the window", "quit app", "quit"}},
      {"action",
       "keys",
       "win+d",
       0,
       "Desktop",
       {"show desktop", "go to desktop", "minimize all", "minimize everything", "desktop"}},
      {"action",
       "keys",
       "alt+tab",
       0,
       "Switched app",
       {"switch app", "switch apps", "alt tab", "next app", "switch window"}},
      {"action", "keys", "esc", 0, "Escape", {"go back", "back", "escape", "cancel"}},
      {"action",
       "keys",
       "f11",
       0,
       "Fullscreen",
       {"fullscreen", "full screen", "toggle fullscreen", "exit fullscreen"}},
      {"action", "keys", "enter", 0, "Enter", {"enter", "ok", "okay", "select", "confirm"}},
      {"action", "keys", "space", 0, "Space", {"space"}},
      {"action",
       "keys",
       "win+prtsc",
       0,
       "Screenshot saved",
       {"screenshot", "take a screenshot", "take screenshot", "print screen"}},
      {"random",
       "",
       "",
       0,
       "",
       {"surprise me", "random game", "play a random game", "pick a game", "pick a random game",
        "play something"}},
      {"last",
       "",
       "",
       0,
       "",
       {"resume last game", "resume the last game", "continue the last game", "play the last game",
        "last game", "play last game"}},
      {"screen",
       "",
       "touchpad",
       0,
       "",
       {"touchpad", "mouse", "trackpad", "keyboard", "open the touchpad", "open touchpad",
        "show the touchpad", "open the mouse", "open the keyboard", "open keyboard",
        "show the keyboard", "mouse pad"}},
  };
  std::vector<Phrase> out;
  for (const auto& g : groups)
    for (std::string_view p : g.phrases)
      out.push_back({p, g.kind, g.type, g.target, g.value, g.say});
  return out;
}

constexpr std::array<std::string_view, 21> kKnownPlatforms = {
    "nes",    "snes", "genesis", "sega", "n64",         "switch", "gamecube",
    "ps1",    "ps2",  "ps3",     "ps4",  "playstation", "xbox",   "xbox 360",
    "arcade", "pc",   "steam",   "epic", "windows",     "wii",    "gba"};

}  // namespace

std::span<const Phrase> Phrases() {
  static const std::vector<Phrase> table = buildPhrases();
  return table;
}

std::span<const std::string_view> KnownPlatforms() { return kKnownPlatforms; }

bool IsKnownPlatform(std::string_view word) {
  return std::find(kKnownPlatforms.begin(), kKnownPlatforms.end(), word) != kKnownPlatforms.end();
}

std::span<const PlatformAlias> PlatformAliases() {
  static const std::vector<PlatformAlias> table = {
      {"nes", {"nintendo entertainment system"}},
      {"snes", {"super nintendo entertainment system", "super nintendo"}},
      {"genesis", {"sega genesis", "sega mega drive"}},
      {"sega", {"sega genesis", "sega mega drive"}},
      {"n64", {"nintendo 64"}},
      {"switch", {"nintendo switch"}},
      {"gamecube", {"nintendo gamecube"}},
      {"ps1", {"sony playstation"}},
      {"ps2", {"sony playstation 2"}},
      {"ps3", {"sony playstation 3"}},
      {"ps4", {"sony playstation 4"}},
      {"xbox 360", {"microsoft xbox 360"}},
      {"arcade", {"arcade", "taito type x", "mame"}},
      {"pc", {"windows", "steam", "epic"}},
      {"windows", {"windows", "steam", "epic"}},
      {"gba", {"nintendo game boy advance"}},
      {"wii", {"nintendo wii"}},
  };
  return table;
}

}  // namespace veltrano::voice
