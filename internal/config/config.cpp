/*
 * Builds the first configuration, makes its random ids and keys, and turns configuration records
 * into JSON and back. Default puts together one profile with one page of buttons, drawing fresh
 * page and button ids and an admin key on each call. For JSON, each record type has one table
 * pairing keys with members; ToJSON and Decode both use it, so a key is spelled once for both
 * directions. A failing random source or hash ends the process, while Decode reports failure
 * through its Status.
 */
#include "internal/config/config.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace veltrano::config {
namespace {

// Writes two digits a byte, high half first, and keeps leading zeros: 0x0A becomes "0a". The text
// is therefore 2 * n long whatever the bytes.
std::string LowerHex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

// Ids and keys that could be guessed would undo pairing and the settings
// page's protection, so there is no fallback: without randomness we stop.
void RandomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes its count as an int, so a large request goes in chunks of at most 1 MiB and
    // the cast cannot overflow.
    const int chunk = n > 1 << 20 ? 1 << 20 : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) {
      std::fputs("veltrano: the system's random source failed\n", stderr);
      std::abort();
    }
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

Button DefaultButton(const char* label, const char* icon, const char* color, const char* type,
                     const char* target) {
  Button b;
  // A new id on each call keeps buttons made from equal arguments distinct.
  b.ID = NewID();
  b.Label = label;
  b.Icon = icon;
  b.Color = color;
  b.Action.Type = type;
  b.Action.Target = target;
  return b;
}

}  // namespace

std::string NewID() { return RandomHex(6); }

// n counts bytes, not characters: RandomHex(24) returns 48 digits. Zero gives an empty text, since
// the loop in RandomBytes then does not run.
std::string RandomHex(std::size_t n) {
  std::string raw(n, '\0');
  RandomBytes(reinterpret_cast<unsigned char*>(raw.data()), n);
  return LowerHex(reinterpret_cast<const unsigned char*>(raw.data()), n);
}

// The same token gives the same 64 digits each time, so a saved hash can be compared with that of
// a token seen later. Another digest or text form would no longer match hashes already saved.
std::string HashToken(std::string_view token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(token.data(), token.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    // SHA-256 is built into every OpenSSL; failing here means a broken install.
    std::fputs("veltrano: SHA-256 is not available\n", stderr);
    std::abort();
  }
  return LowerHex(digest.data(), len);
}

// A pointer or shared handle added to Config, or to a record inside it, would be shared between
// the copies.
Config Config::Clone() const {
  // Every member is a value (texts, numbers, vectors of values), so the
  // member-wise copy is already deep.
  return *this;
}

// LaunchBoxRoot and PCName are not assigned here, so they keep what Settings itself gives them.
Settings DefaultSettings() {
  Settings s;
  s.HTTPSPort = kDefaultHTTPSPort;
  s.HTTPPort = kDefaultHTTPPort;
  s.AdminPort = kDefaultAdminPort;
  s.AutoStart = false;
  s.AllowPhoneEdit = true;
  s.AllowPhoneScripts = false;
  s.AllowHTTPControl = false;
  s.UpdateCheck = true;
  s.Theme = std::string(kDefaultTheme);
  s.MediaStrip = true;
  s.Paused = false;
  s.AllowPhoneInput = true;
  s.ShowNowPlaying = true;
  return s;
}

Config Default() {
  Page home;
  home.ID = NewID();
  home.Name = "Home";
  home.Columns = 3;
  home.Buttons = {
      DefaultButton("Play / Pause", "\u23EF\uFE0F", "#7c5cff", "media", "playpause"),
      DefaultButton("Previous", "\u23EE\uFE0F", "#7c5cff", "media", "prev"),
      DefaultButton("Next", "\u23ED\uFE0F", "#7c5cff", "media", "next"),
      DefaultButton("Vol \u2212", "\U0001F509", "#2bb3a6", "media", "voldown"),
      DefaultButton("Mute", "\U0001F507", "#2bb3a6", "media", "mute"),
      DefaultButton("Vol +", "\U0001F50A", "#2bb3a6", "media", "volup"),
      DefaultButton("YouTube", "\U0001F4FA", "#ff4d4d", "url", "https://www.youtube.com/"),
      DefaultButton("Netflix", "\U0001F3AC", "#e50914", "url", "https://www.netflix.com/"),
      DefaultButton("Spotify", "\U0001F3A7", "#1db954", "url", "spotify:"),
      DefaultButton("Fullscreen", "\U0001F533", "#3d8bfd", "keys", "f11"),
      DefaultButton("Enter", "\u21A9\uFE0F", "#3d8bfd", "keys", "enter"),
      DefaultButton("Lock PC", "\U0001F512", "#f59f00", "system", "lock"),
  };

  Profile desktop;
  // This id is fixed, unlike the random ones of the page and buttons, because ActiveProfile below
  // names it; the two texts must stay equal.
  desktop.ID = "default";
  desktop.Name = "Desktop";
  desktop.Pages.push_back(std::move(home));

  Config c;
  c.Version = kCurrentVersion;
  c.Rev = 1;
  c.ActiveProfile = "default";
  c.Profiles.push_back(std::move(desktop));
  c.Settings = DefaultSettings();
  c.AdminKey = RandomHex(24);
  return c;
}

// ---- JSON ----

namespace {

// Each record's keys in the file's order, with their omission rules.
constexpr auto kButtonFields = std::tuple{
    wire::Key("id", &Button::ID),
    wire::Key("label", &Button::Label),
    wire::KeyOmitEmpty("icon", &Button::Icon),
    wire::KeyOmitEmpty("color", &Button::Color),
    wire::Key("action", &Button::Action),
    wire::KeyOmitEmpty("phrases", &Button::Phrases),
};

// A member without a row here is neither written nor read, so a new Page field needs one. The key
// texts are the saved format: a renamed key no longer matches files written before.
constexpr auto kPageFields = std::tuple{
    wire::Key("id", &Page::ID),
    wire::Key("name", &Page::Name),
    wire::Key("columns", &Page::Columns),
    wire::Key("buttons", &Page::Buttons),
};

constexpr auto kProfileFields = std::tuple{
    wire::Key("id", &Profile::ID),
    wire::Key("name", &Profile::Name),
    wire::Key("pages", &Profile::Pages),
};

// Keys are given by hand because they do not follow from the member names by one rule: HTTPSPort
// is "httpsPort", but PCName is "pcName".
constexpr auto kSettingsFields = std::tuple{
    wire::Key("httpsPort", &Settings::HTTPSPort),
    wire::Key("httpPort", &Settings::HTTPPort),
    wire::Key("adminPort", &Settings::AdminPort),
    wire::Key("autoStart", &Settings::AutoStart),
    wire::Key("allowPhoneEdit", &Settings::AllowPhoneEdit),
    wire::Key("allowPhoneScripts", &Settings::AllowPhoneScripts),
    wire::Key("allowHttpControl", &Settings::AllowHTTPControl),
    wire::Key("updateCheck", &Settings::UpdateCheck),
    wire::Key("theme", &Settings::Theme),
    wire::KeyOmitEmpty("launchBoxRoot", &Settings::LaunchBoxRoot),
    wire::KeyOmitEmpty("pcName", &Settings::PCName),
    wire::Key("mediaStrip", &Settings::MediaStrip),
    wire::Key("paused", &Settings::Paused),
    wire::Key("allowPhoneInput", &Settings::AllowPhoneInput),
    wire::Key("showNowPlaying", &Settings::ShowNowPlaying),
};

constexpr auto kDeviceFields = std::tuple{
    wire::Key("id", &Device::ID),
    wire::Key("name", &Device::Name),
    wire::Key("tokenHash", &Device::TokenHash),
    wire::Key("created", &Device::Created),
    wire::Key("lastSeen", &Device::LastSeen),
    wire::KeyOmitEmpty("lastIP", &Device::LastIP),
};

constexpr auto kConfigFields = std::tuple{
    wire::Key("version", &Config::Version),
    wire::Key("rev", &Config::Rev),
    wire::Key("activeProfile", &Config::ActiveProfile),
    wire::Key("profiles", &Config::Profiles),
    wire::Key("settings", &Config::Settings),
    wire::Key("devices", &Config::Devices),
    wire::Key("adminKey", &Config::AdminKey),
    wire::KeyOmitEmpty("lastGame", &Config::LastGame),
};

}  // namespace

wire::Json ToJSON(const Button& b) { return wire::EncodeRecord(b, kButtonFields); }
wire::Json ToJSON(const Page& p) { return wire::EncodeRecord(p, kPageFields); }
wire::Json ToJSON(const Profile& p) { return wire::EncodeRecord(p, kProfileFields); }
wire::Json ToJSON(const Settings& s) { return wire::EncodeRecord(s, kSettingsFields); }
wire::Json ToJSON(const Device& d) { return wire::EncodeRecord(d, kDeviceFields); }
wire::Json ToJSON(const Config& c) { return wire::EncodeRecord(c, kConfigFields); }

// Nothing here restores out after a failure, so callers should rely on it only when the status is
// ok. The same holds for the overloads below.
Status Decode(const wire::Json& j, Button& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Button", kButtonFields);
}
Status Decode(const wire::Json& j, Page& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Page", kPageFields);
}
Status Decode(const wire::Json& j, Profile& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Profile", kProfileFields);
}
Status Decode(const wire::Json& j, Settings& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Settings", kSettingsFields);
}
Status Decode(const wire::Json& j, Device& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Device", kDeviceFields);
}
Status Decode(const wire::Json& j, Config& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Config", kConfigFields);
}

// The text includes the admin key and the devices' token hashes, as kConfigFields and
// kDeviceFields list them.
std::string EncodeFile(const Config& c) { return wire::Encode(ToJSON(c), wire::Style::kIndented); }

}  // namespace veltrano::config
