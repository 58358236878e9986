// The library and import endpoints: listing, searching and starting library
// items, their icons, and the settings page's imports and LaunchBox search.
//
// Icons: a picture file (Steam artwork, LaunchBox box art) is served as it is
// on every request; any other icon is extracted once through the platform's
// extras and kept as "<id>.png" in the "icons" folder of the data folder. The
// extraction runs on the icon drawer's workers, never on a request thread,
// once per id however many ask; until it is done the endpoint answers 503
// with Retry-After, and the page shows its fallback meanwhile. An extraction
// that failed or ran out of time is remembered in iconMisses_ until the next
// import. The cache file is written under a name of its own and renamed into
// place, so that a reader never sees half a file.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>

#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/config/config.h"
#include "internal/server/library.h"
#include "internal/server/body.h"
#include "internal/server/command.h"

namespace veltrano::server {

namespace {

constexpr std::string_view kLib = "lib:";
constexpr std::size_t kListLimit = 2000;
constexpr int kSearchResults = 200;
constexpr double kSearchMinimum = 0.5;
constexpr std::uintmax_t kMaxPicture = 8388608;
constexpr int kIconSize = 96;
// A 96-pixel icon is a few kilobytes: room for a few thousand of them.
constexpr std::size_t kIconMemory = 16u << 20;

std::string Bare(std::string_view id) {
  if (id.starts_with(kLib)) id.remove_prefix(kLib.size());
  return std::string(id);
}

searchEntry EntryOf(const importer::Item& it) {
  searchEntry e;
  e.id = std::string(kLib) + it.ID;
  e.name = it.Name;
  e.kind = it.Kind;
  e.source = it.Source;
  e.platform = it.Platform;
  e.hasIcon = !it.IconPath.empty();
  return e;
}

wire::Json CountsJSON(const std::map<std::string, int>& counts) {
  wire::Json j = wire::Json::object();
  for (const auto& [source, n] : counts) j[source] = n;
  return j;
}

void NotFound(httpx::Response& w) { httpx::PlainText(w, 404, "404 page not found"); }

// The icon is being drawn: the page shows its fallback and asks again.
void NotYet(httpx::Response& w) {
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("Retry-After", "1");
  httpx::PlainText(w, 503, "icon not ready");
}

void Picture(httpx::Response& w, std::string_view type, std::string bytes) {
  w.Header().Set("Content-Type", std::string(type));
  w.WriteHeader(200);
  w.Write(bytes);
}

// The extension from the last "." after the last separator, lower-cased.
std::string Extension(std::string_view path) {
  const auto sep = path.find_last_of("\\/");
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return ascii::Lower(path.substr(dot));
}

// The picture's bytes when it is a PNG or JPEG file of at most 8 MiB.
Result<std::string> ReadPicture(const std::string& path) {
  const std::filesystem::path p = fileio::PathFromUTF8(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return Error("not a file");
  const auto size = std::filesystem::file_size(p, ec);
  if (ec || size > kMaxPicture) return Error("too large");
  VT_ASSIGN_OR_RETURN(std::string bytes, fileio::ReadFile(p));
  if (bytes.size() > kMaxPicture) return Error("too large");
  return bytes;
}

// Whether a picture path names its file without climbing out of a folder:
// absolute, and without a ".." element. Importers build picture paths below
// their sources' own folders; a ".." can only come from a hostile name in
// the source's files (a game id, a platform name).
bool ClimbFree(const std::string& path) {
  const std::filesystem::path p = fileio::PathFromUTF8(path);
  if (!p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// Whether an id may name a file of the icon cache: library ids are letters
// and digits, and anything else could name a file beside or above it.
bool CacheName(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct importReq {
  std::vector<std::string> sources;
};

struct libraryRunReq {
  std::string id;
  bool confirm = false;
};

Status DecodeImportReq(const wire::Json& j, importReq& out) {
  if (!j.is_object()) return wire::TypeError(j, "", "object");
  return wire::Field(j, "sources", out.sources, "");
}

Status DecodeLibraryRunReq(const wire::Json& j, libraryRunReq& out) {
  if (!j.is_object()) return wire::TypeError(j, "", "object");
  VT_TRY(wire::Field(j, "id", out.id, ""));
  return wire::Field(j, "confirm", out.confirm, "");
}

}  // namespace

void library::handleLibrary(httpx::Request& r, httpx::Response& w) {
  const std::string kind = r.Query("kind");
  const std::string q(utf8::TrimSpace(r.Query("q")));
  std::size_t offset = 0, limit = kListLimit;
  bool paged = false;
  for (auto [name, out] : {std::pair{"offset", &offset}, std::pair{"limit", &limit}}) {
    const std::string text = r.Query(name);
    if (text.empty()) continue;
    paged = true;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    if (ec != std::errc() || end != text.data() + text.size())
      return writeErr(w, 400, fmt::format("{} must be a whole number", name));
  }
  limit = std::min(limit, kListLimit);
  std::vector<searchEntry> entries;
  wire::Json j = wire::Json::object();
  if (p_.lib != nullptr && q.empty()) {
    // A page of the list: a big library is never sent, nor copied, whole.
    for (const auto& it : p_.lib->Page(kind, offset, limit)) entries.push_back(EntryOf(it));
    j["items"] = entriesJSON(entries);
    // Pages say how many there are in all, so that a list knows its end.
    if (paged) j["total"] = p_.lib->Size(kind);
  } else if (p_.lib != nullptr) {
    importer::Library::Filter filter;
    filter.kind = kind;
    for (const auto& m : p_.lib->Search(q, kSearchResults, kSearchMinimum, filter)) {
      // Of two items with one id, the id names the later.
      if (auto it = p_.lib->Get(m.item.ID)) entries.push_back(EntryOf(*it));
    }
    j["items"] = entriesJSON(entries);
  } else {
    j["items"] = entriesJSON(entries);
  }
  j["counts"] = CountsJSON(p_.lib != nullptr ? p_.lib->Counts() : std::map<std::string, int>{});
  writeJSON(w, 200, j, r);
}

void library::handleLibraryItem(httpx::Request& r, httpx::Response& w) {
  auto it = p_.lib != nullptr ? p_.lib->Get(Bare(r.Query("id"))) : std::nullopt;
  if (!it) return writeErr(w, 404, "not in the library");
  wire::Json j = wire::Json::object();
  j["entry"] = ToJSON(EntryOf(*it));
  j["action"] = actions::ToJSON(it->Action);
  writeJSON(w, 200, j);
}

void library::handleLibraryRun(httpx::Request& r, httpx::Response& w) {
  auto body = readBody<libraryRunReq>(r, DecodeLibraryRunReq);
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const libraryRunReq& req = *body;
  const std::string id = Bare(req.id);
  auto it = p_.lib != nullptr ? p_.lib->Get(id) : std::nullopt;
  if (!it) return writeErr(w, 404, "not in the library \u2014 re-import on the PC");

  runReply rep = p_.execute(req.confirm, "Opening " + it->Name, it->Action);
  if (rep.status == 200 && it->Kind == "game") p_.setLastGame(id);
  logf("run library item {} by {}: {}", Quote(it->Name), who(r).name, rep.status);
  writeJSON(w, rep.status, ToJSON(shownTo(who(r), rep)));
}

std::shared_ptr<const std::string> library::rememberIcon(const std::string& id, std::string png) {
  auto bytes = std::make_shared<const std::string>(std::move(png));
  std::lock_guard lk(iconMu_);
  if (iconBytesTotal_ + bytes->size() <= kIconMemory && iconBytes_.emplace(id, bytes).second)
    iconBytesTotal_ += bytes->size();
  return bytes;
}

void library::handleIcon(httpx::Request& r, httpx::Response& w) {
  const std::string id = Bare(r.PathValue("id"));
  auto it = p_.lib != nullptr ? p_.lib->Get(id) : std::nullopt;
  if (!it || it->IconPath.empty()) return NotFound(w);
  w.Header().Set("Cache-Control", "private, max-age=86400");

  if (it->IconImage) {
    const std::string ext = Extension(it->IconPath);
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") return NotFound(w);
    if (!ClimbFree(it->IconPath)) return NotFound(w);
    auto bytes = ReadPicture(it->IconPath);
    if (!bytes.ok()) return NotFound(w);
    return Picture(w, ext == ".png" ? "image/png" : "image/jpeg", std::move(*bytes));
  }

  // The item's id, which the library holds, is the only part of the name.
  if (!CacheName(id)) return NotFound(w);
  const std::filesystem::path dir = fileio::PathFromUTF8(p_.dataDir) / "icons";
  const std::filesystem::path cached = dir / fileio::PathFromUTF8(id + ".png");
  {
    std::lock_guard lk(iconMu_);
    if (auto hit = iconBytes_.find(id); hit != iconBytes_.end()) {
      const auto bytes = hit->second;
      return Picture(w, "image/png", *bytes);
    }
  }
  if (auto bytes = fileio::ReadFile(cached); bytes.ok()) {
    return Picture(w, "image/png", *rememberIcon(id, std::move(*bytes)));
  }
  if (!p_.extras) return NotFound(w);
  {
    // A drawing keeps its outcome under this lock before it stops being
    // pending: here either the outcome is seen or the drawing still pends.
    std::lock_guard lk(iconMu_);
    if (auto hit = iconBytes_.find(id); hit != iconBytes_.end()) {
      const auto bytes = hit->second;
      return Picture(w, "image/png", *bytes);
    }
    if (iconMisses_.contains(id)) return NotFound(w);
    if (!iconDrawer_) {
      iconDrawer_ = std::make_unique<iconDrawer>(
          2, p_.iconDrawLimit,
          [this](const std::string& drawn, Result<std::string> png) {
            iconDrawn(drawn, std::move(png));
          });
    }
    // The file first: a drawing that finished while the memory was full
    // left only the file.
    auto draw = [extras = p_.extras, path = it->IconPath, cached]() -> Result<std::string> {
      if (auto bytes = fileio::ReadFile(cached); bytes.ok()) return bytes;
      return extras->ExtractIconPNG(path, kIconSize);
    };
    iconDrawer_->Draw(id, std::move(draw));
  }
  NotYet(w);
}

void library::iconDrawn(const std::string& id, Result<std::string> png) {
  if (!png.ok()) {
    if (png.error().message().find("too long") != std::string::npos)
      logf("icon {}: {}", id, png.error().message());
    std::lock_guard lk(iconMu_);
    iconMisses_.insert(id);
    return;
  }
  // A failed write only costs another extraction after the next start.
  const std::filesystem::path dir = fileio::PathFromUTF8(p_.dataDir) / "icons";
  const std::filesystem::path cached = dir / fileio::PathFromUTF8(id + ".png");
  if (fileio::MkdirAll(dir).ok()) {
    const std::filesystem::path part =
        dir / fileio::PathFromUTF8(id + "." + config::NewID() + ".tmp");
    const bool placed =
        fileio::WriteFileSynced(part, *png).ok() && fileio::Rename(part, cached).ok();
    if (!placed) fileio::RemoveQuietly(part);
  }
  rememberIcon(id, std::move(*png));
}

void library::handleImport(httpx::Request& r, httpx::Response& w) {
  auto body = readBody<importReq>(r, DecodeImportReq);
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const importReq& req = *body;
  // The newer Veltrano's library.json may hold what this one would drop in
  // rewriting it.
  if (!p_.store->ReadOnly().empty()) return writeErr(w, 403, p_.store->ReadOnly());

  {
    std::lock_guard lk(importMu_);
    if (importing_) return writeErr(w, 409, "an import is already running");
    importing_ = true;
  }
  struct clearFlag {
    library* group;
    ~clearFlag() {
      std::lock_guard lk(group->importMu_);
      group->importing_ = false;
    }
  } clear{this};

  wire::Json results = wire::Json::object();
  for (const std::string& source : req.sources) {
    wire::Json entry = wire::Json::object();
    auto found = p_.importers.find(source);
    if (found == p_.importers.end() || !found->second) {
      entry["error"] = "unknown source";
      results[source] = std::move(entry);
      continue;
    }
    Result<std::vector<importer::Item>> items = Error("no result");
    try {
      items = found->second();
    } catch (const std::exception& e) {
      items = Error(e.what());
    }
    if (!items.ok()) {
      logf("import {}: {}", source, items.error().message());
      entry["error"] = items.error().message();
      results[source] = std::move(entry);
      continue;
    }
    const std::size_t count = items->size();
    std::map<std::string, std::vector<importer::Item>> groups;
    groups[source];  // the requested source always loses its old items
    for (auto& it : *items) groups[it.Source].push_back(std::move(it));
    // Freed now, not after the library has handed its spare pages back: a
    // big import's list would otherwise stay with the program as free but
    // kept memory.
    std::vector<importer::Item>().swap(*items);
    // One save for every group: the library takes all of them or, when
    // library.json cannot be written, keeps what it had.
    Status saved =
        p_.lib != nullptr ? p_.lib->Replace(std::move(groups)) : Status(Error("no library"));
    if (saved.ok()) {
      entry["count"] = count;
    } else {
      entry["error"] = saved.error().message();
    }
    logf("imported {} items from {}", count, source);
    results[source] = std::move(entry);
  }
  {
    std::lock_guard lk(iconMu_);
    iconMisses_.clear();
    iconBytes_.clear();
    iconBytesTotal_ = 0;
  }
  p_.changed();
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["results"] = std::move(results);
  j["counts"] = CountsJSON(p_.lib != nullptr ? p_.lib->Counts() : std::map<std::string, int>{});
  writeJSON(w, 200, j);
}

void library::handleLaunchBoxDetect(httpx::Request&, httpx::Response& w) {
  wire::Json j = wire::Json::object();
  j["root"] = p_.detectLaunchBox ? p_.detectLaunchBox() : std::string();
  writeJSON(w, 200, j);
}

void library::routes(Routes& rt) {
  rt.Shared("GET", "/api/library", [this](auto& r, auto& w) { handleLibrary(r, w); });
  rt.Shared("GET", "/api/library/item", [this](auto& r, auto& w) { handleLibraryItem(r, w); });
  rt.Shared("POST", "/api/library/run", [this](auto& r, auto& w) { handleLibraryRun(r, w); });
  rt.Shared("GET", "/api/icon/{id}", [this](auto& r, auto& w) { handleIcon(r, w); });
  rt.Admin("POST", "/api/admin/import", [this](auto& r, auto& w) { handleImport(r, w); });
  rt.Admin("POST", "/api/admin/launchbox/detect",
           [this](auto& r, auto& w) { handleLaunchBoxDetect(r, w); });
}

}  // namespace veltrano::server
