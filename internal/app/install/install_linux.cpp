// Installing a verified update on Linux: the Debian package goes to apt
// through pkexec, which asks for an administrator's password; once apt has
// put the new program in place, this one stops and starts it in its place.
// Without pkexec the verified package stays where it was downloaded and the
// download page opens, so that the user can install it the usual way.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "internal/app/app.h"
#include "internal/app/install/selfpath.h"
#include "internal/server/vendor.h"

namespace veltrano::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kInstallLimit = std::chrono::minutes(10);

// The program's full path on PATH, or "" when there is none.
std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return {};
}

}  // namespace

std::string App::installMissing() {
  if (!FindProgram("pkexec").empty()) return {};
  return "Updates are installed through pkexec, which isn\u2019t installed on this PC "
         "\u2014 install the \u201cpkexec\u201d package, or use the download page.";
}

::veltrano::Status App::installUpdate(const std::string& path) {
  const fs::path file(path);
  Log->Printf("running installer {}", file.filename().string());
  if (file.extension() != ".deb")
    return Errorf("{} is not a Debian package", file.filename().string());
  const std::string pkexec = FindProgram("pkexec");
  if (pkexec.empty()) {
    Log->Printf("pkexec is not installed; the verified package is at {}", path);
    return OpenURL(std::string(server::kDownloadPage));
  }
  background([this, pkexec, path] {
    Result<int> code =
        OS->RunWait(pkexec, {"/usr/bin/apt-get", "install", "-y", path}, kInstallLimit);
    if (!code.ok()) {
      Log->Printf("installer: {}", code.error().message());
      return;
    }
    if (*code != 0) {
      // pkexec ends with 126 when the password dialog was dismissed or
      // refused, and with 127 when authentication failed.
      Log->Printf("installer: pkexec apt-get install ended with status {}{}", *code,
                  *code == 126 || *code == 127 ? " (not authorised)" : "");
      return;
    }
    Log->Print("update installed; restarting");
    std::string exe = ExecutablePath();
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    const std::string data = Opt.DataDir;
    Stop();
    // The instance lock is closed on exec, so the new program takes it.
    std::vector<const char*> argv = {exe.c_str(), "-background", "-data", data.c_str(), nullptr};
    ::execv(exe.c_str(), const_cast<char* const*>(argv.data()));
    std::_Exit(0);
  });
  return OK();
}

}  // namespace veltrano::app
