#include "internal/importer/sources.h"

#include "internal/importer/epic.h"
#include "internal/importer/startmenu.h"
#include "internal/importer/steam.h"
#include "internal/platform/desktop/locations.h"

namespace veltrano::importer {

std::map<std::string, Importer> Importers(std::function<void(const std::string&)> logf) {
  return {
      {"startmenu",
       [logf] {
         StartMenuSources sources{platform::StartMenuDirs(), nullptr, logf};
#ifdef _WIN32
         sources.startApps = platform::StartApps;
#endif
         return StartMenuImport(sources);
       }},
      {"steam", [logf] { return SteamImport(platform::SteamRoot(), logf); }},
      {"epic", [] { return EpicImport(platform::EpicManifestDir()); }},
  };
}

}  // namespace veltrano::importer
