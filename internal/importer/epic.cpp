/*
 * Turns a folder of JSON manifests into library items. Each file is read, parsed, decoded into a
 * plain struct and filtered, and a failure at any of these steps drops that file alone. Files come
 * in byte order of their names, which sets the order of the items and decides which of two
 * manifests for one app wins. The import entry point adds only the folder check, which keeps "not
 * installed" (an error) apart from "no games" (an empty list).
 */
#include "internal/importer/epic.h"

#include <filesystem>
#include <set>

#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/base/jsonwire.h"
#include "internal/base/utf8.h"
#include "internal/importer/files.h"

namespace veltrano::importer {

namespace {

namespace fs = std::filesystem;

// The members of a manifest that the import reads.
struct epicManifest {
  std::string DisplayName;
  std::string AppName;
  std::string CatalogNamespace;
  std::string CatalogItemID;
  std::string InstallLocation;
  std::string LaunchExecutable;
  bool BIsIncompleteInstall = false;
  std::vector<std::string> AppCategories;
};

// Stops at the first member of the wrong type, which costs the whole manifest; absent members
// leave the struct's defaults.
Status Decode(const wire::Json& j, epicManifest& m) {
  if (!j.is_object()) return wire::TypeError(j, "", "object");
  VT_TRY(wire::Field(j, "DisplayName", m.DisplayName, ""));
  VT_TRY(wire::Field(j, "AppName", m.AppName, ""));
  VT_TRY(wire::Field(j, "CatalogNamespace", m.CatalogNamespace, ""));
  VT_TRY(wire::Field(j, "CatalogItemId", m.CatalogItemID, ""));
  VT_TRY(wire::Field(j, "InstallLocation", m.InstallLocation, ""));
  VT_TRY(wire::Field(j, "LaunchExecutable", m.LaunchExecutable, ""));
  VT_TRY(wire::Field(j, "bIsIncompleteInstall", m.BIsIncompleteInstall, ""));
  VT_TRY(wire::Field(j, "AppCategories", m.AppCategories, ""));
  return OK();
}

// No categories at all counts as a game. Otherwise one entry must equal "games" in any letter
// case: "GAMES" passes, "game" does not.
bool IsGame(const std::vector<std::string>& categories) {
  if (categories.empty()) return true;
  for (const auto& c : categories)
    if (ascii::Lower(c) == "games") return true;
  return false;
}

}  // namespace

std::vector<Item> EpicGames(const std::string& manifestDir) {
  std::vector<Item> items;
  std::set<std::string> taken;
  for (const fs::path& file : listFiles(fileio::PathFromUTF8(manifestDir), "", ".item")) {
    auto text = readForeign(file);
    if (!text.ok()) continue;
    auto json = wire::Parse(*text);
    if (!json.ok()) continue;
    epicManifest m;
    if (!Decode(*json, m).ok()) continue;
    const std::string name = utf8::CleanName(m.DisplayName);
    if (m.AppName.empty() || name.empty() || m.BIsIncompleteInstall || taken.contains(m.AppName) ||
        !IsGame(m.AppCategories))
      continue;
    // Recorded only after the checks have passed, so an incomplete install does not block a
    // complete one of the same app in a later file.
    taken.insert(m.AppName);

    // The bare app name serves unless both catalog parts are there. "%3A" is an encoded colon:
    // "fn", "12" and "Fortnite" give "fn%3A12%3AFortnite".
    std::string launch = m.AppName;
    if (!m.CatalogNamespace.empty() && !m.CatalogItemID.empty())
      launch = m.CatalogNamespace + "%3A" + m.CatalogItemID + "%3A" + m.AppName;
    Item it;
    it.ID = MakeID("epic", m.AppName);
    it.Name = name;
    it.Kind = "game";
    it.Source = "epic";
    it.Platform = "Epic";
    it.Action.Type = "url";
    it.Action.Target = "com.epicgames.launcher://apps/" + launch + "?action=launch&silent=true";
    // The executable serves as the icon. The path is only put together as text, not looked up on
    // disk; with either part empty the item has no icon path.
    if (!m.InstallLocation.empty() && !m.LaunchExecutable.empty())
      it.IconPath = pathText((fileio::PathFromUTF8(m.InstallLocation) /
                              fileio::PathFromUTF8(m.LaunchExecutable))
                                 .lexically_normal());
    items.push_back(std::move(it));
  }
  return items;
}

Result<std::vector<Item>> EpicImport(const std::string& manifestDir) {
  if (manifestDir.empty() || !isDir(fileio::PathFromUTF8(manifestDir)))
    return Error(std::string(kEpicNotInstalled));
  return EpicGames(manifestDir);
}

}  // namespace veltrano::importer
