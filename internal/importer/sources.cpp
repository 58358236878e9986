#include "internal/importer/sources.h"

#include "internal/importer/epic.h"
#include "internal/importer/locations.h"
#include "internal/importer/startmenu.h"
#include "internal/importer/steam.h"

namespace veltrano::importer {

std::map<std::string, Importer> Importers(std::function<void(const std::string&)> logf) {
  return {
      {"startmenu",
       [logf] {
         StartMenuSources sources{StartMenuDirs(), nullptr, logf};
#ifdef _WIN32
         sources.startApps = StartApps;
#endif
         return StartMenuImport(sources);
       }},
      {"steam", [logf] { return SteamImport(SteamRoot(), logf); }},
      {"epic", [] { return EpicImport(EpicManifestDir()); }},
  };
}

}  // namespace veltrano::importer
