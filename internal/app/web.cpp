/*
 * Fills one server object with the application's parts, callbacks and two adapters that turn the
 * server's interfaces into platform calls, then initialises it and wraps it in handler functions.
 * The assignments come before Init, the notices after it. Most handlers share ownership of the
 * server object and so keep it alive. The server in turn holds plain pointers to the application
 * object and its parts, which must therefore outlive the handlers. The connection check is tied to
 * the same objects, but refers back to the server weakly.
 */
#include "internal/app/web.h"

#include <filesystem>
#include <memory>

#include "internal/app/install/selfpath.h"
#include "internal/app/launchbox.h"
#include "internal/app/updates.h"
#include "internal/app/version.h"
#include "internal/auth/auth.h"
#include "internal/importer/sources.h"
#include "internal/platform/icons/icon.h"
#include "internal/platform/input/pointer.h"
#ifndef _WIN32
#include "internal/platform/icons/iconchild.h"
#endif
#include "internal/importer/locations.h"
#include "internal/server/app.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/whisper.h"
#ifndef _WIN32
#include "internal/proc/spawn_posix.h"
#endif

namespace veltrano::app {

namespace {

// The platform object's extras as the server sees them.
class OSExtras : public server::Extras {
 public:
  explicit OSExtras(std::shared_ptr<platform::OS> os) : os_(std::move(os)) {}
  // On Linux /proc/self/exe leads to the program that is running, even after an update has
  // replaced its file on disk.
  Result<std::string> ExtractIconPNG(const std::string& path, int size) override {
#ifdef _WIN32
    return platform::ExtractIconPNG(path, size);
#else
    // A picture from another program's files is drawn by a copy of this
    // program under time and memory limits (iconchild.h).
    return platform::DrawIconInChild("/proc/self/exe", path, size);
#endif
  }
  Status OpenBrowser(const std::string& target) override { return os_->OpenBrowser(target); }

 private:
  std::shared_ptr<platform::OS> os_;
};

// The platform's pointer as the phones' live connections see it.
class OSPointer : public server::Pointer {
 public:
  explicit OSPointer(std::unique_ptr<platform::Pointer> p) : p_(std::move(p)) {}
  Status Move(int dx, int dy) override { return p_->Move(dx, dy); }
  Status Button(server::PointerButton b, bool down) override {
    switch (b) {
      case server::PointerButton::left: return p_->Button(platform::MouseButton::left, down);
      case server::PointerButton::right: return p_->Button(platform::MouseButton::right, down);
      case server::PointerButton::middle: return p_->Button(platform::MouseButton::middle, down);
    }
    // Reached by a value outside the three named buttons; nothing is pressed or released then.
    return Errorf("unknown pointer button");
  }
  Status Scroll(int dx, int dy) override { return p_->Scroll(dx, dy); }

 private:
  std::unique_ptr<platform::Pointer> p_;
};

// The connection check over the application's own view of its addresses
// and listeners.
void AssembleDoctor(App& a, const std::shared_ptr<server::App>& srv) {
  // One journal is shared three ways: by the application, the server and, through the probes, the
  // doctor.
  auto phones = std::make_shared<doctor::Journal>();
  a.Phones = phones;
  srv->Phones = phones;
  App* self = &a;
  doctor::Probes p;
  // The probes are functions and not values, so a report sees the addresses and ports as they are
  // when it asks, also after a change of settings.
  p.Served = [self] { return self->Bound(); };
  p.Home = [self] { return self->HomeAddresses(); };
  p.Ports = [self] {
    // Both ports are read from one snapshot, so a change between the two reads cannot mix old and
    // new. The HTTPS port comes first in the pair.
    const auto c = self->Store->Snapshot();
    return std::pair<int, int>{c->Settings.HTTPSPort, c->Settings.HTTPPort};
  };
  tlsutil::Manager* tls = a.TLS.get();
  p.CAPEM = [tls] { return tls->CAPEM(); };
  // A weak reference: the server object holds the doctor, not the reverse.
  std::weak_ptr<server::App> weak = srv;
  // The application holds the doctor too, so the doctor can outlive the server; the answer is then
  // empty.
  p.QRSince = [weak]() -> std::optional<Time> {
    auto s = weak.lock();
    return s ? s->QRSince() : std::nullopt;
  };
  p.Phones = phones;
  p.Exe = ExecutablePath();
#ifdef _WIN32
  p.Windows = true;
  // The lambda needs its own copy, because p is moved into the doctor below.
  const std::string exe = p.Exe;
  srv->FixFirewall = [exe](bool makePrivate) {
    return doctor::FixWindowsFirewall(exe, makePrivate);
  };
#else
  // Expects at least the program's name in argv. A program that is not found, or a run that fails,
  // gives back the untouched output, so ran tells a command that gave no text from one that did
  // not run.
  p.Run = [](const std::vector<std::string>& argv) {
    doctor::CommandOutput out;
    if (proc::FindProgram(argv.front()).empty()) return out;
    auto r = proc::RunBrief(argv, std::chrono::seconds(3), true);
    if (!r.ok()) return out;
    out.ran = true;
    // The exit code counts only when both flags are set: a normal exit with 3 gives 3, anything
    // else gives -1.
    out.code = r->exit.finished && r->exit.exited ? r->exit.code : -1;
    out.text = std::move(r->output);
    return out;
  };
#endif
  // p is empty after this move, so every probe has to be set above.
  auto d = std::make_shared<doctor::Doctor>(std::move(p));
  a.Doctor = d;
  srv->Connection = [d] { return d->Report(); };
}

}  // namespace

// Expects the store, library, engine, TLS manager and log to exist in a already: their bare
// pointers are taken here, and one replaced later would leave the server with the old one.
Result<WebHandlers> AssembleWeb(App& a) {
  auto srv = std::make_shared<server::App>();
  logx::Logger* log = a.Log.get();
  srv->Store = a.Store.get();
  srv->Lib = a.Lib.get();
  srv->Engine = a.Engine.get();
  srv->Extras = std::make_shared<OSExtras>(a.OS);
  srv->Pointer = std::make_shared<OSPointer>(platform::NewPointer(""));
  srv->Players = a.Media.players;
  srv->Mixer = a.Media.mixer;
  srv->TLS = a.TLS.get();
  srv->Pairer = std::make_shared<auth::Pairer>();
  srv->Logf = [log](const std::string& line) { log->Print(line); };
  // A negative count becomes 0, because the cast alone would turn -1 into the largest size_t and
  // ask for the whole log.
  srv->LogTail = [log](int n) { return log->Tail(n < 0 ? 0 : static_cast<size_t>(n)); };
  srv->Version = std::string(kVersion);
  srv->Web = server::EmbeddedWeb();
  srv->DataDir = a.Opt.DataDir;
  srv->OS = std::string(kOS);
  srv->LogDir = (std::filesystem::path(a.Opt.DataDir) / "logs").string();
  App* self = &a;
  srv->OnSettings = [self](const config::Settings& old, const config::Settings& now) {
    return self->applySettings(old, now);
  };
  srv->TrySettings = [self](const config::Settings& old, const config::Settings& now) {
    return self->trySettings(old, now);
  };
  srv->LANAddrs = [self] { return self->HomeAddresses(); };
  srv->PCName = [self] { return self->PCName(); };
  // Logf is handed over here, so it has to be set first. The LaunchBox entry is put into the
  // finished map afterwards, since it needs the application object.
  srv->Importers = importer::Importers(srv->Logf);
  srv->Importers["launchbox"] = LaunchBoxImporter(a, importer::DetectLaunchBox);
  srv->DetectLaunchBox = importer::DetectLaunchBox;
  // The model loads at the first spoken command, not here. Whisper where
  // VELTRANO_SPEECH_ENGINE asks for it and the build and model have it.
  srv->SpeechOptions =
      speech::DefaultOptions(std::filesystem::path(ExecutablePath()).parent_path().string());
  // Takes the options set just above, so the two lines must keep their order.
  srv->Speech = speech::NewChosenRecognizer(srv->SpeechOptions);
  // Only the runner: the items are the library's, which an import makes.
  a.LoadLaunchBox = [self](const std::string& root) { (void)LoadLaunchBox(*self, root, false); };
  // With kDistribution at "direct" both functions are set; a "store" build leaves them unset.
  if (kDistribution != "store") {
    srv->InstallUpdate = [self](const std::string& path) { return self->installUpdate(path); };
    srv->InstallMissing = [] { return App::installMissing(); };
  }
  // Both helpers set further fields of the server, so they too belong before Init.
  AssembleUpdates(a, srv);
  AssembleDoctor(a, srv);
  srv->Init();
  if (!a.Notice().empty()) srv->SetNotice(a.Notice());
  if (!a.KeyboardNotice().empty()) srv->SetNotice(a.KeyboardNotice());

  WebHandlers h;
  // The lambdas capture srv by value, and each copy counts as an owner.
  h.Admin = [srv] { return srv->AdminHandler(); };
  h.Phone = [srv] { return srv->PhoneHandler(); };
  h.Quick = [srv](const httpx::Request& r) { return srv->Quick(r); };
  h.Credentials = [srv](const httpx::Request& r) { return srv->Credentials(r); };
  h.AdminCredentials = [srv](const httpx::Request& r) { return srv->AdminCredentials(r); };
  h.Owner = [srv](const httpx::Request& r) { return srv->BodyOwner(r); };
  h.Headers = server::securityHeaders;
  h.Landing = [srv](httpx::Handler phone) { return srv->LandingHandler(std::move(phone)); };
  // Codes is looked up at each call and not while the handlers are put together.
  h.IssueCode = [srv] { return srv->Codes->Issue(); };
  return h;
}

}  // namespace veltrano::app
