#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/app/app.h"
#include "internal/base/fileio.h"

namespace veltrano::app {

// The installer needs nothing that Windows lacks.
std::string App::installMissing() { return {}; }

::veltrano::Status App::installUpdate(const std::string& path) {
  const std::filesystem::path file = fileio::PathFromUTF8(path);
  const std::u8string name = file.filename().u8string();
  Log->Printf("running installer {}", std::string(name.begin(), name.end()));
  const std::u8string dir = file.parent_path().u8string();
  VT_TRY(OS->Launch(path, "/S /RELAUNCH", std::string(dir.begin(), dir.end())));
  // The installer replaces this program's files, so the process must end;
  // the short wait lets the reply that asked for it reach the browser.
  std::thread([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Stop();
    std::_Exit(0);
  }).detach();
  return OK();
}

}  // namespace veltrano::app
