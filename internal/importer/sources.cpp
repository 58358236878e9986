#include "internal/importer/sources.h"

#include "internal/importer/epic.h"
#include "internal/importer/startmenu.h"
#include "internal/importer/steam.h"
#include "internal/platform/locations.h"

namespace veltrano::importer {

std::map<std::string, Importer> Importers() {
  return {
      {"startmenu", [] { return StartMenuImport(platform::StartMenuDirs()); }},
      {"steam", [] { return SteamImport(platform::SteamRoot()); }},
      {"epic", [] { return EpicImport(platform::EpicManifestDir()); }},
  };
}

}  // namespace veltrano::importer
