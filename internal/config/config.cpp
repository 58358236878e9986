/*
 * Builds the deck and settings of a new installation, makes the random ids and keys and the token
 * hashes, and turns the configuration records into JSON and back. Default() assembles one profile
 * with one page of buttons and draws its ids and administrator key from the random helpers. ToJSON
 * and Decode mirror each other record by record: a Config contains profiles, these contain pages,
 * and these contain buttons, with each level leaving the next to that record's own overload. A key
 * added to one side must be added to the other, or the value is lost on a round trip. The
 * functions keep no state of their own between calls.
 */
#include "internal/config/config.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace veltrano::config {
namespace {

// Writes two digits per byte, high half first, so n bytes give 2n characters and n = 0 gives an
// empty text.
std::string LowerHex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    // Byte i fills positions 2i and 2i + 1. For 0x3f the shift gives 3 and the mask gives 15, so
    // the text reads "3f".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

// Ids and keys that could be guessed would undo pairing and the settings
// page's protection, so there is no fallback: without randomness we stop.
void RandomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes its length as an int, so large requests go in pieces of at most 1 MiB. For
    // n = 2500000 the pieces are 1048576, 1048576 and 402848 bytes.
    const int chunk = n > 1 << 20 ? 1 << 20 : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) {
      std::fputs("veltrano: the system's random source failed\n", stderr);
      std::abort();
    }
    out += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

// Takes a fresh id on every call, so two default decks never rely on shared button ids. The texts
// must not be null, because they are assigned to std::string. Phrases and the other action fields
// keep their initial values.
Button DefaultButton(const char* label, const char* icon, const char* color, const char* type,
                     const char* target) {
  Button b;
  b.ID = NewID();
  b.Label = label;
  b.Icon = icon;
  b.Color = color;
  b.Action.Type = type;
  b.Action.Target = target;
  return b;
}

}  // namespace

// Nothing here compares the new id with existing ones. 48 random bits make a repeat very unlikely,
// and ValidateLayout rejects a layout that holds the same id twice.
std::string NewID() { return RandomHex(6); }

// The string serves only as a byte buffer, and the raw bytes never leave this function. n counts
// bytes, not characters: RandomHex(24) is 48 characters long.
std::string RandomHex(std::size_t n) {
  std::string raw(n, '\0');
  RandomBytes(reinterpret_cast<unsigned char*>(raw.data()), n);
  return LowerHex(reinterpret_cast<const unsigned char*>(raw.data()), n);
}

// Hashes by pointer and length, so zero bytes inside the token count too. The result depends on
// nothing but the token, which lets a token presented later be matched by hashing it again.
std::string HashToken(std::string_view token) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(token.data(), token.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    // SHA-256 is built into every OpenSSL; failing here means a broken install.
    std::fputs("veltrano: SHA-256 is not available\n", stderr);
    std::abort();
  }
  // The buffer has room for the largest digest OpenSSL offers, so the length must come from len.
  // It is 32 for SHA-256, giving 64 characters.
  return LowerHex(digest.data(), len);
}

Config Config::Clone() const {
  // Every member is a value (texts, numbers, vectors of values), so the
  // member-wise copy is already deep.
  return *this;
}

// LaunchBoxRoot and PCName stay empty, which also keeps their keys out of the file until they are
// set.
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
  // A fixed id, unlike those of pages and buttons. It must equal the ActiveProfile set below, or
  // the new configuration would name a profile that does not exist.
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

wire::Json ToJSON(const Button& b) {
  // Keys come out in the order they are put, here and in the other overloads, so moving a line
  // changes the file's text.
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", b.ID);
  wire::Put(j, "label", b.Label);
  wire::PutOmitEmpty(j, "icon", b.Icon);
  wire::PutOmitEmpty(j, "color", b.Color);
  // Written even for an action of type "none", so a button in the file has an "action" key
  // whatever it does.
  j["action"] = actions::ToJSON(b.Action);
  wire::PutOmitEmpty(j, "phrases", b.Phrases);
  return j;
}

wire::Json ToJSON(const Page& p) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", p.ID);
  wire::Put(j, "name", p.Name);
  wire::Put(j, "columns", p.Columns);
  // An empty list is written as null, not as [].
  wire::Put(j, "buttons", p.Buttons);
  return j;
}

wire::Json ToJSON(const Profile& p) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", p.ID);
  wire::Put(j, "name", p.Name);
  wire::Put(j, "pages", p.Pages);
  return j;
}

// Flags and ports are written even when false or 0. Only the two optional texts are left out when
// empty.
wire::Json ToJSON(const Settings& s) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "httpsPort", s.HTTPSPort);
  wire::Put(j, "httpPort", s.HTTPPort);
  wire::Put(j, "adminPort", s.AdminPort);
  wire::Put(j, "autoStart", s.AutoStart);
  wire::Put(j, "allowPhoneEdit", s.AllowPhoneEdit);
  wire::Put(j, "allowPhoneScripts", s.AllowPhoneScripts);
  wire::Put(j, "allowHttpControl", s.AllowHTTPControl);
  wire::Put(j, "updateCheck", s.UpdateCheck);
  wire::Put(j, "theme", s.Theme);
  wire::PutOmitEmpty(j, "launchBoxRoot", s.LaunchBoxRoot);
  wire::PutOmitEmpty(j, "pcName", s.PCName);
  wire::Put(j, "mediaStrip", s.MediaStrip);
  wire::Put(j, "paused", s.Paused);
  return j;
}

wire::Json ToJSON(const Device& d) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", d.ID);
  wire::Put(j, "name", d.Name);
  wire::Put(j, "tokenHash", d.TokenHash);
  wire::Put(j, "created", d.Created);
  wire::Put(j, "lastSeen", d.LastSeen);
  wire::PutOmitEmpty(j, "lastIP", d.LastIP);
  return j;
}

wire::Json ToJSON(const Config& c) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "version", c.Version);
  wire::Put(j, "rev", c.Rev);
  wire::Put(j, "activeProfile", c.ActiveProfile);
  wire::Put(j, "profiles", c.Profiles);
  // Assigned directly because the header offers a Value overload for buttons, pages, profiles and
  // devices, but none for Settings.
  j["settings"] = ToJSON(c.Settings);
  wire::Put(j, "devices", c.Devices);
  wire::Put(j, "adminKey", c.AdminKey);
  wire::PutOmitEmpty(j, "lastGame", c.LastGame);
  return j;
}

// Stops at the first field that fails and returns its error, as do the overloads below. The fields
// read before it stay in out, so callers should use the record only after an OK status.
Status Decode(const wire::Json& j, Button& out, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "Button"));
  VT_TRY(wire::Field(j, "id", out.ID, path));
  VT_TRY(wire::Field(j, "label", out.Label, path));
  VT_TRY(wire::Field(j, "icon", out.Icon, path));
  VT_TRY(wire::Field(j, "color", out.Color, path));
  VT_TRY(wire::Field(j, "action", out.Action, path));
  VT_TRY(wire::Field(j, "phrases", out.Phrases, path));
  return OK();
}

Status Decode(const wire::Json& j, Page& out, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "Page"));
  VT_TRY(wire::Field(j, "id", out.ID, path));
  VT_TRY(wire::Field(j, "name", out.Name, path));
  // The number is stored without a range check here. The limits of 2 to 8 are enforced by
  // ValidateLayout.
  VT_TRY(wire::Field(j, "columns", out.Columns, path));
  VT_TRY(wire::Field(j, "buttons", out.Buttons, path));
  return OK();
}

Status Decode(const wire::Json& j, Profile& out, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "Profile"));
  VT_TRY(wire::Field(j, "id", out.ID, path));
  VT_TRY(wire::Field(j, "name", out.Name, path));
  VT_TRY(wire::Field(j, "pages", out.Pages, path));
  return OK();
}

// Into a default-constructed record, a missing key gives the zero value and not the one from
// DefaultSettings(). A file without "mediaStrip" therefore reads as false, although a new
// installation has it on. Keep this in mind when adding a flag that should start out true.
Status Decode(const wire::Json& j, Settings& out, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "Settings"));
  VT_TRY(wire::Field(j, "httpsPort", out.HTTPSPort, path));
  VT_TRY(wire::Field(j, "httpPort", out.HTTPPort, path));
  VT_TRY(wire::Field(j, "adminPort", out.AdminPort, path));
  VT_TRY(wire::Field(j, "autoStart", out.AutoStart, path));
  VT_TRY(wire::Field(j, "allowPhoneEdit", out.AllowPhoneEdit, path));
  VT_TRY(wire::Field(j, "allowPhoneScripts", out.AllowPhoneScripts, path));
  VT_TRY(wire::Field(j, "allowHttpControl", out.AllowHTTPControl, path));
  VT_TRY(wire::Field(j, "updateCheck", out.UpdateCheck, path));
  VT_TRY(wire::Field(j, "theme", out.Theme, path));
  VT_TRY(wire::Field(j, "launchBoxRoot", out.LaunchBoxRoot, path));
  VT_TRY(wire::Field(j, "pcName", out.PCName, path));
  VT_TRY(wire::Field(j, "mediaStrip", out.MediaStrip, path));
  VT_TRY(wire::Field(j, "paused", out.Paused, path));
  return OK();
}

Status Decode(const wire::Json& j, Device& out, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "Device"));
  VT_TRY(wire::Field(j, "id", out.ID, path));
  VT_TRY(wire::Field(j, "name", out.Name, path));
  VT_TRY(wire::Field(j, "tokenHash", out.TokenHash, path));
  VT_TRY(wire::Field(j, "created", out.Created, path));
  VT_TRY(wire::Field(j, "lastSeen", out.LastSeen, path));
  VT_TRY(wire::Field(j, "lastIP", out.LastIP, path));
  return OK();
}

// Checks types only. The version is not compared with kCurrentVersion, nor is activeProfile looked
// up among the profiles, so both are left to the caller.
Status Decode(const wire::Json& j, Config& out, std::string_view path) {
  VT_TRY(wire::ExpectObject(j, path, "Config"));
  VT_TRY(wire::Field(j, "version", out.Version, path));
  VT_TRY(wire::Field(j, "rev", out.Rev, path));
  VT_TRY(wire::Field(j, "activeProfile", out.ActiveProfile, path));
  VT_TRY(wire::Field(j, "profiles", out.Profiles, path));
  VT_TRY(wire::Field(j, "settings", out.Settings, path));
  VT_TRY(wire::Field(j, "devices", out.Devices, path));
  VT_TRY(wire::Field(j, "adminKey", out.AdminKey, path));
  VT_TRY(wire::Field(j, "lastGame", out.LastGame, path));
  return OK();
}

std::string EncodeFile(const Config& c) { return wire::Encode(ToJSON(c), wire::Style::kIndented); }

}  // namespace veltrano::config
