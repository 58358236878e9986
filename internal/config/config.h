// The configuration record: everything the PC remembers about its deck, its
// settings and its paired phones, stored as config.json in the data folder.
//
// A deck is a list of profiles, each a named list of pages; a page is a grid
// of buttons; a button carries the action the PC runs when it is pressed.
//
// These are plain value types with Go-like zero values: a default-constructed
// record is what a file without the matching keys decodes to (ports 0, every
// flag false). The default deck and default settings come from Default() and
// DefaultSettings(). Copies are deep, so a Config handed out by the store may
// be changed freely. Not synchronised.
//
// NewID, RandomHex and HashToken are safe from any thread. NewID and RandomHex
// draw on the system's cryptographic random source; if that source fails the
// process is aborted, because no caller could go on safely without ids and
// keys that nobody can guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/actions/action.h"
#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/base/timefmt.h"

namespace veltrano::config {

// The format version this build reads and writes.
inline constexpr std::int64_t kCurrentVersion = 3;

struct Button {
  std::string ID;
  std::string Label;  // at most 40 characters
  std::string Icon;   // an emoji or "lib:" + library id; at most 200 bytes
  std::string Color;  // a CSS colour text; at most 32 bytes
  actions::Action Action;
  std::vector<std::string> Phrases;  // custom voice phrases, at most 5

  bool operator==(const Button&) const = default;
};

struct Page {
  std::string ID;
  std::string Name;
  std::int64_t Columns = 0;  // 2 to 8 in a saved layout; 0 in a file reads as 3
  std::vector<Button> Buttons;

  bool operator==(const Page&) const = default;
};

struct Profile {
  std::string ID;
  std::string Name;
  std::vector<Page> Pages;

  bool operator==(const Profile&) const = default;
};

struct Settings {
  std::int64_t HTTPSPort = 0;
  std::int64_t HTTPPort = 0;
  std::int64_t AdminPort = 0;
  bool AutoStart = false;
  bool AllowPhoneEdit = false;
  bool AllowPhoneScripts = false;
  bool AllowHTTPControl = false;
  bool UpdateCheck = false;
  std::string Theme;
  std::string LaunchBoxRoot;
  std::string PCName;
  bool MediaStrip = false;
  bool Paused = false;
  // Phones may drive the pointer and type as they go (the live
  // connection). On unless turned off, also in files from before it.
  bool AllowPhoneInput = true;
  // Paired phones are told what the PC is playing (title, artist, cover).
  // On unless turned off, also in files from before it.
  bool ShowNowPlaying = true;

  bool operator==(const Settings&) const = default;
};

// A paired phone. The device token itself is never stored, only its hash.
struct Device {
  std::string ID;
  std::string Name;
  std::string TokenHash;
  Time Created{};
  Time LastSeen{};
  std::string LastIP;

  bool operator==(const Device&) const = default;
};

struct Config {
  std::int64_t Version = 0;
  std::int64_t Rev = 0;  // raised by writers of what phones display
  std::string ActiveProfile;
  std::vector<Profile> Profiles;
  config::Settings Settings;
  std::vector<Device> Devices;
  std::string AdminKey;  // administrator key of the settings page
  std::string LastGame;  // library id of the game launched last

  bool operator==(const Config&) const = default;

  // A deep copy: nothing is shared with this record.
  Config Clone() const;
};

inline constexpr std::int64_t kDefaultHTTPSPort = 8765;
inline constexpr std::int64_t kDefaultHTTPPort = 8764;
inline constexpr std::int64_t kDefaultAdminPort = 8766;
inline constexpr std::string_view kDefaultTheme = "midnight";

// The settings of a new installation.
Settings DefaultSettings();

// A new configuration holding the default deck, with fresh ids and a fresh
// administrator key.
Config Default();

// 6 random bytes as 12 lowercase hexadecimal characters.
std::string NewID();

// n random bytes as 2n lowercase hexadecimal characters.
std::string RandomHex(std::size_t n);

// SHA-256 of the token's bytes as 64 lowercase hexadecimal characters.
std::string HashToken(std::string_view token);

// JSON forms with the file's key order and omission rules.
wire::Json ToJSON(const Button& b);
wire::Json ToJSON(const Page& p);
wire::Json ToJSON(const Profile& p);
wire::Json ToJSON(const Settings& s);
wire::Json ToJSON(const Device& d);
wire::Json ToJSON(const Config& c);

Status Decode(const wire::Json& j, Button& out, std::string_view path);
Status Decode(const wire::Json& j, Page& out, std::string_view path);
Status Decode(const wire::Json& j, Profile& out, std::string_view path);
Status Decode(const wire::Json& j, Settings& out, std::string_view path);
Status Decode(const wire::Json& j, Device& out, std::string_view path);
Status Decode(const wire::Json& j, Config& out, std::string_view path);

// Lets wire render lists of these records and records within records.
inline wire::Json Value(const Button& b) { return ToJSON(b); }
inline wire::Json Value(const Page& p) { return ToJSON(p); }
inline wire::Json Value(const Profile& p) { return ToJSON(p); }
inline wire::Json Value(const Device& d) { return ToJSON(d); }
inline wire::Json Value(const Settings& s) { return ToJSON(s); }

// The file form: two-space indentation, no line break after the last brace.
std::string EncodeFile(const Config& c);

}  // namespace veltrano::config
