#include "internal/config/store.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include "internal/base/fileio.h"
#include "internal/base/timefmt.h"

namespace veltrano::config {
namespace {

using wire::Json;

// Members of the generic document are looked up by their exact key: these are
// the keys older versions wrote.
Json* Find(Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The integer part of a JSON number, held within the 64-bit range.
std::int64_t IntegerPart(const Json& n) {
  if (n.is_number_unsigned()) {
    const auto u = n.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (n.is_number_integer()) return n.get<std::int64_t>();
  const double d = std::trunc(n.get<double>());
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

// Older versions kept numbers as floating-point values, so a whole number may
// be written as 4.0 or 1e3. Such numbers become integers; a real fraction or a
// number beyond the integer range stays as it is and fails in the decoder.
void WholeNumbersToIntegers(Json& j) {
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      j = static_cast<std::int64_t>(d);
    }
  } else if (j.is_structured()) {
    for (auto& el : j) WholeNumbersToIntegers(el);
  }
}

// Version 1 had a single page: top-level `columns`, `buttons` (captions
// possibly under `name`, ids possibly missing) and one `port`.
Status migrateV1(Json& doc) {
  Json columns = 3;
  if (Json* c = Find(doc, "columns"); c != nullptr && c->is_number()) {
    const double v = c->get<double>();
    if (v >= 2 && v <= 8) columns = *c;
  }

  Json buttons = Json::array();
  if (Json* b = Find(doc, "buttons"); b != nullptr && b->is_array()) buttons = std::move(*b);
  for (auto& btn : buttons) {
    if (!btn.is_object()) return Error("button is not an object");
    const Json* id = Find(btn, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) {
      btn["id"] = NewID();
    }
    if (Find(btn, "label") == nullptr) {
      if (const Json* name = Find(btn, "name"); name != nullptr && name->is_string()) {
        btn["label"] = *name;
      }
      btn.erase("name");
    }
  }

  Json page = Json::object();
  page["id"] = NewID();
  page["name"] = "Home";
  page["columns"] = std::move(columns);
  page["buttons"] = std::move(buttons);
  Json profile = Json::object();
  profile["id"] = "default";
  profile["name"] = "Desktop";
  profile["pages"] = Json::array({std::move(page)});
  doc["profiles"] = Json::array({std::move(profile)});
  doc["activeProfile"] = "default";

  Json settings = Json::object();
  if (Json* s = Find(doc, "settings"); s != nullptr && s->is_object()) settings = std::move(*s);
  if (const Json* port = Find(doc, "port"); port != nullptr && port->is_number()) {
    // Ports were floating-point numbers then; the arithmetic stays so.
    const double p = port->get<double>();
    if (p > 0) {
      settings["httpsPort"] = p;
      settings["httpPort"] = p - 1;
      settings["adminPort"] = p + 1;
    }
  }
  doc["settings"] = std::move(settings);

  doc.erase("buttons");
  doc.erase("columns");
  doc.erase("port");
  return OK();
}

// Version 2 stored device tokens in clear and had no theme or media strip.
Status migrateV2(Json& doc) {
  if (Json* devices = Find(doc, "devices"); devices != nullptr && devices->is_array()) {
    for (auto& d : *devices) {
      if (!d.is_object()) continue;
      if (const Json* token = Find(d, "token");
          token != nullptr && token->is_string() && !token->get_ref<const std::string&>().empty()) {
        d["tokenHash"] = HashToken(token->get_ref<const std::string&>());
      }
      d.erase("token");
    }
  }
  if (Json* s = Find(doc, "settings"); s != nullptr && s->is_object()) {
    if (Find(*s, "theme") == nullptr) (*s)["theme"] = std::string(kDefaultTheme);
    if (Find(*s, "mediaStrip") == nullptr) (*s)["mediaStrip"] = true;
  }
  return OK();
}

using Migration = Status (*)(Json&);

Migration MigrationFrom(std::int64_t version) {
  switch (version) {
    case 1:
      return migrateV1;
    case 2:
      return migrateV2;
    default:
      return nullptr;
  }
}

// Fills what a file may lack. Returns true when anything changed.
bool FillDefaults(Config& c) {
  bool changed = false;
  auto fill_port = [&changed](std::int64_t& port, std::int64_t value) {
    if (port == 0) {
      port = value;
      changed = true;
    }
  };
  fill_port(c.Settings.HTTPSPort, kDefaultHTTPSPort);
  fill_port(c.Settings.HTTPPort, kDefaultHTTPPort);
  fill_port(c.Settings.AdminPort, kDefaultAdminPort);
  if (c.Settings.Theme.empty()) {
    c.Settings.Theme = std::string(kDefaultTheme);
    changed = true;
  }
  if (c.AdminKey.empty()) {
    c.AdminKey = RandomHex(24);
    changed = true;
  }
  if (c.Profiles.empty()) {
    c.Profiles = Default().Profiles;
    c.ActiveProfile = "default";
    changed = true;
  }
  bool active_found = false;
  for (const auto& p : c.Profiles) {
    if (p.ID == c.ActiveProfile) {
      active_found = true;
      break;
    }
  }
  if (!active_found) {
    c.ActiveProfile = c.Profiles.front().ID;
    changed = true;
  }
  for (auto& profile : c.Profiles) {
    for (auto& page : profile.Pages) {
      if (page.Columns == 0) {
        page.Columns = 3;
        changed = true;
      }
    }
  }
  return changed;
}

std::filesystem::path WithSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path p = path;
  p += std::string(suffix);
  return p;
}

}  // namespace

Result<Loaded> Load(std::string_view bytes) {
  auto parsed = wire::Parse(bytes);
  if (!parsed.ok()) return Wrapf(parsed.error(), "config is not valid JSON: ");
  Json doc = std::move(*parsed);
  if (!doc.is_object()) {
    return Wrapf(wire::TypeError(doc, "", "object"), "config is not valid JSON: ");
  }

  std::int64_t version;
  if (const Json* v = Find(doc, "version"); v != nullptr && v->is_number()) {
    version = IntegerPart(*v);
  } else {
    version = Find(doc, "profiles") != nullptr ? 2 : 1;
  }
  // A newer file is read as it stands: no migration leads back, and the
  // members this build knows keep their meaning (a newer format that changed
  // one fails to decode below, and counts as unreadable). Only a file that
  // holds a deck counts as a configuration at all.
  std::int64_t newer = 0;
  if (version > kCurrentVersion) {
    const Json* profiles = Find(doc, "profiles");
    if (profiles == nullptr || !profiles->is_array() || profiles->empty()) {
      return Errorf("config version {} is newer than this Veltrano ({}); please update", version,
                    kCurrentVersion);
    }
    newer = version;
  }

  bool migrated = false;
  while (version < kCurrentVersion) {
    Migration m = MigrationFrom(version);
    if (m == nullptr) return Errorf("no migration from version {}", version);
    if (Status st = m(doc); !st.ok()) return Wrapf(st.error(), "migrating v{}: ", version);
    ++version;
    doc["version"] = version;
    migrated = true;
  }

  WholeNumbersToIntegers(doc);
  Loaded out;
  if (Status st = Decode(doc, out.config, ""); !st.ok()) {
    if (newer == 0) return st.error();
    return Wrapf(st.error(),
                 "config version {} is newer than this Veltrano ({}) and unreadable: ", newer,
                 kCurrentVersion);
  }
  const bool filled = FillDefaults(out.config);
  out.changed = migrated || filled;
  out.newer = newer;
  return out;
}

namespace {

// The format version of a file that a newer Veltrano wrote, or 0 (this
// build's own, an older one, or no configuration at all).
std::int64_t NewerVersion(std::string_view bytes) {
  auto parsed = wire::Parse(bytes);
  if (!parsed.ok() || !parsed->is_object()) return 0;
  Json& doc = *parsed;
  const Json* v = Find(doc, "version");
  if (v == nullptr || !v->is_number()) return 0;
  const std::int64_t version = IntegerPart(*v);
  return version > kCurrentVersion ? version : 0;
}

std::string newerReadOnly(std::int64_t newer) {
  return fmt::format(
      "this configuration belongs to a newer Veltrano (configuration version {}; this one "
      "reads up to {}); install it again to make changes",
      newer, kCurrentVersion);
}

}  // namespace

const Error& ErrReadOnly() {
  static const Error e = Error::Sentinel("this configuration is read-only");
  return e;
}

Store::Store(std::filesystem::path path, Config current)
    : path_(std::move(path)), current_(std::make_shared<const Config>(std::move(current))) {}

Opened Store::Open(const std::filesystem::path& path) {
  Config current;
  std::optional<SetAside> setAside;
  auto bytes = fileio::ReadFile(path);
  if (!bytes.ok()) {
    if (!bytes.error().Is(fileio::NotExist())) return {nullptr, bytes.error(), std::nullopt};
    current = Default();
  } else if (auto loaded = Load(*bytes); !loaded.ok()) {
    if (const std::int64_t newer = NewerVersion(*bytes); newer != 0) {
      // A newer Veltrano's file that this one cannot read (no deck, or
      // members whose meaning changed) is left exactly as it is: this
      // program runs on the default deck in memory and writes nothing.
      auto store = std::make_unique<Store>(path, Default());
      store->readOnly_ = newerReadOnly(newer);
      return {std::move(store), OK(), std::nullopt};
    }
    // The user gets the default deck and the old file stays next to it for
    // inspection; the caller tells the user where it went and why.
    const auto aside = WithSuffix(path, ".broken-" + FormatFileStamp(Now()));
    if (Status st = fileio::Rename(path, aside); !st.ok()) {
      if (!st.error().Is(fileio::NotExist())) {
        // Writing the default deck now would destroy the only copy of the
        // user's file; refuse to start instead.
        return {nullptr, Wrapf(st.error(), "cannot set aside unreadable {}: ", path.string()),
                std::nullopt};
      }
    } else {
      setAside = SetAside{aside, loaded.error()};
    }
    current = Default();
  } else {
    current = std::move(loaded->config);
    auto store = std::make_unique<Store>(path, std::move(current));
    if (loaded->newer != 0) {
      // The file stays exactly as the newer version wrote it, so that going
      // back to that version loses nothing.
      store->readOnly_ = newerReadOnly(loaded->newer);
      return {std::move(store), OK(), std::nullopt};
    }
    if (!loaded->changed) return {std::move(store), OK(), std::nullopt};
    // The backup is a courtesy; the migrated record carries everything the
    // program needs, so a failed backup does not stop the upgrade.
    (void)fileio::WriteFileSynced(WithSuffix(path, ".bak"), *bytes);
    Status st = store->saveLocked();
    return {std::move(store), std::move(st), std::nullopt};
  }
  auto store = std::make_unique<Store>(path, std::move(current));
  Status st = store->saveLocked();
  return {std::move(store), std::move(st), std::move(setAside)};
}

Config Store::Get() const { return Snapshot()->Clone(); }

std::shared_ptr<const Config> Store::Snapshot() const {
  std::lock_guard lock(mu_);
  return current_;
}

Status Store::Update(const std::function<Status(Config&)>& change) {
  if (!readOnly_.empty()) return ErrReadOnly().WithMessage(readOnly_);
  {
    std::lock_guard writing(write_mu_);
    Config next = Snapshot()->Clone();
    VT_TRY(change(next));
    // A change that did not reach the disk is not applied: otherwise callers
    // that answered "failed" would still see it live, and the next unrelated
    // save would write it.
    VT_TRY(write(next));
    auto fresh = std::make_shared<const Config>(std::move(next));
    std::lock_guard lock(mu_);
    current_ = std::move(fresh);
  }
  changed();
  return OK();
}

Status Store::UpdateUnsaved(const std::function<Status(Config&)>& change) {
  if (readOnly_.empty()) return Error("config: an unsaved change to a store that saves");
  {
    std::lock_guard writing(write_mu_);
    Config next = Snapshot()->Clone();
    VT_TRY(change(next));
    auto fresh = std::make_shared<const Config>(std::move(next));
    std::lock_guard lock(mu_);
    current_ = std::move(fresh);
  }
  changed();
  return OK();
}

void Store::OnChange(std::function<void()> listener) {
  std::lock_guard lk(listenMu_);
  listener_ = std::move(listener);
}

void Store::changed() const {
  std::function<void()> l;
  {
    std::lock_guard lk(listenMu_);
    l = listener_;
  }
  if (l) l();
}

Status Store::saveLocked() const { return write(*Snapshot()); }

Status Store::write(const Config& c) const {
  if (path_.empty()) return OK();
  return fileio::WriteFileAtomic(path_, EncodeFile(c));
}

}  // namespace veltrano::config
