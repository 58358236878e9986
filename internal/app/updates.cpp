#include "internal/app/updates.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "internal/app/install/selfpath.h"
#include "internal/app/version.h"
#include "internal/base/fileio.h"

namespace veltrano::app {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kUpdateKind = "installer";
#else
constexpr const char* kUpdateKind = "deb";
#endif

bool LoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  return !ec && ip.is_loopback();
}

// The browser tests' update server (see updates.h).
void TestHook(App& a, server::App& srv) {
  const char* url = std::getenv("VELTRANO_TEST_UPDATE_URL");
  if (url == nullptr || *url == '\0') return;
  Result<update::URL> u = update::ParseURL(url);
  if (!u.ok() || u->Scheme != "https" || !LoopbackHost(u->Host)) {
    a.Log->Print("VELTRANO_TEST_UPDATE_URL ignored: only an https address on this computer");
    return;
  }
  update::HTTPSClient client;
  if (const char* ca = std::getenv("VELTRANO_TEST_UPDATE_CA"); ca != nullptr && *ca != '\0') {
    Result<std::string> pem = fileio::ReadFile(fileio::PathFromUTF8(ca));
    if (!pem.ok()) {
      a.Log->Printf("VELTRANO_TEST_UPDATE_CA ignored: {}", pem.error().message());
      return;
    }
    client.ExtraRoots = *pem;
  }
  srv.Updater.URL = url;
  srv.Updater.Domain = u->Host;
  srv.Updater.Client = client;
  srv.Installed = [] { return true; };
  a.Log->Printf("update checks go to {} (test setting)", url);
}

}  // namespace

bool Installed() {
#ifdef _WIN32
  const fs::path exe = fileio::PathFromUTF8(ExecutablePath());
  std::error_code ec;
  return fs::is_regular_file(exe.parent_path() / L"Uninstall Veltrano.exe", ec);
#else
  std::string exe = ExecutablePath();
  // A program file replaced by a newer package reads as "... (deleted)".
  if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
  // The package puts the program here, with its copyright file beside the
  // other packages' ones (the package manager's own records are its own).
  std::error_code ec;
  return exe == "/usr/bin/veltrano" && fs::is_regular_file("/usr/share/doc/veltrano/copyright", ec);
#endif
}

void AssembleUpdates(App& a, const std::shared_ptr<server::App>& srv) {
  srv->UpdateKind = kUpdateKind;
  srv->Arch = std::string(kUpdateArch);
  srv->Installed = [] { return Installed(); };
  TestHook(a, *srv);
  std::weak_ptr<server::App> weak = srv;
  // The server goes when a test replaces the web handlers; then nothing is
  // checked.
  a.CheckUpdate = [weak](const Context& ctx) -> Result<UpdateOffer> {
    std::shared_ptr<server::App> s = weak.lock();
    if (!s) return Error("no update checker");
    VT_ASSIGN_OR_RETURN(update::Manifest m, s->CheckUpdate(ctx));
    return UpdateOffer{m.Version, update::compare(m.Version, kVersion) == 1};
  };
}

}  // namespace veltrano::app
