// The application object: the program's spine.
//
// New builds every part in a fixed order and wires them together; Start opens
// the settings-page listener and the network listeners and starts two
// background tasks: the network loop, which follows changes of the PC's
// addresses, and the periodic pass (the update check), which may take a
// minute and so never holds the network loop up. Stop shuts the listeners
// down and closes the log. The tray (RunTray, tray/tray.cpp over the small
// toolkit in tray/traykit.h) drives it from the main thread.
//
// Start raises the process's descriptor limit and caps each listener's
// connections so that files and the settings listener always keep some
// (ShareDescriptors). An interface list that cannot be read leaves the
// listeners and the certificate as they are.
//
// The network loop checks the addresses when the system announces a change
// (netutil::AddressWatch) or a wake-up from sleep (ResumeWatch), a moment
// after the first notice of a burst, and otherwise every NetCheckEvery, which
// stays as the fallback for changes that nobody announces. After a wake-up it
// also reopens listeners whose socket failed and lets the certificate manager
// renew a certificate that came due while the PC slept.
//
// Listeners are kept under keys "kind|ip:port": "admin|127.0.0.1:8766" for the
// settings page (plain HTTP, loopback only, opened once by Start), and per
// served address "phone|ip:httpsPort" (HTTPS) and "landing|ip:httpPort"
// (plain HTTP). The served addresses are 127.0.0.1 and the PC's home-network
// addresses without link-local ones.
//
// Thread safety: after Start every public operation may be called from any
// thread. The app lock guards the listener map and `bound` only; nothing slow
// runs under it except in Stop, which holds it across the graceful shutdowns.
// The fields below marked "seam" are set between New and Start (tests and the
// entry point use them) and not changed afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/actions/engine.h"
#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/config/store.h"
#include "internal/doctor/journal.h"
#include "internal/doctor/probe.h"
#include "internal/httpx/http.h"
#include "internal/httpx/server.h"
#include "internal/importer/library.h"
#include "internal/logx/logger.h"
#include "internal/netutil/netutil.h"
#include "internal/platform/media/media.h"
#include "internal/platform/os.h"
#include "internal/tlsutil/manager.h"

namespace veltrano::netutil {
class AddressWatch;
}  // namespace veltrano::netutil

namespace veltrano::app {

class ResumeWatch;

// What the command line chose.
struct Options {
  std::string DataDir;
  bool Console = false;     // echo every log line to standard error
  bool Background = false;  // started by the sign-in auto-start entry
};

// The web side as the listeners need it. The phone and landing handlers are
// built anew at every reconcile; all of them share the server object.
struct WebHandlers {
  std::function<httpx::Handler()> Admin;
  std::function<httpx::Handler()> Phone;
  std::function<httpx::Handler(httpx::Handler phone)> Landing;
  // Which requests the handlers answer without waiting (httpx::Options::quick).
  std::function<bool(const httpx::Request&)> Quick;
  // Which requests carry credentials, and so may carry a large body
  // (httpx::Options::credentials).
  std::function<bool(const httpx::Request&)> Credentials;
  // Which requests carry what the settings router accepts: on the settings
  // listener they alone may carry a large body, and they count against
  // neither its per-address budget nor its connection cap.
  std::function<bool(const httpx::Request&)> AdminCredentials;
  // Whose share of the body room a request takes (httpx::Options::owner).
  std::function<std::string(const httpx::Request&)> Owner;
  // The header fields every reply carries, the listeners' own refusals
  // included (httpx::Options::headers).
  std::function<void(httpx::Headers&)> Headers;
  // A one-time code that the settings page trades for a session.
  std::function<std::string()> IssueCode;
};

// The settings page's address with a one-time code (never the key itself) in
// the fragment, and "&tab=<tab>" when tab is not empty.
std::string SettingsAddress(std::int64_t port, std::string_view code, std::string_view tab);

// How the descriptors a process may hold are shared out among the
// listeners' connections: a part is kept back for files, pipes, the interface listing
// and the connection check's probes, a part is the settings listener's, and
// the rest is divided evenly among the network listeners. 0: no cap (no
// limit known).
struct ConnCaps {
  std::size_t admin = 0;    // the settings listener's connections
  std::size_t network = 0;  // each network listener's connections
};
ConnCaps ShareDescriptors(std::size_t descriptors, std::size_t networkListeners);

// What an update check found: the offered version, and whether it is newer
// than the running one.
struct UpdateOffer {
  std::string Version;
  bool Newer = false;
};

// What the PC plays and its master volume, made by the entry point; either
// may be null (media and volume keys are then tapped as keys, and phones see
// neither).
struct MediaParts {
  std::shared_ptr<platform::MediaPlayers> players;
  std::shared_ptr<platform::Mixer> mixer;
};

class App {
 public:
  // Builds every part; the first failure is returned ("config: ...",
  // "library: ...", "certificate: ...", or the data folder's own error).
  static Result<std::unique_ptr<App>> New(std::string dataDir, bool console, bool background,
                                          MediaParts media = {});

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Opens the settings listener, reconciles the network listeners and starts
  // the background loop. A taken settings port fails the start before any
  // network listener is opened.
  ::veltrano::Status Start();

  // Closes every listener (each with 2 seconds' grace), ends the background
  // loop, logs "Veltrano stopped" when Start had succeeded, and closes the
  // log. A second call is harmless.
  void Stop();

  // The tray's tooltip: "Veltrano — paused" or "Veltrano — " and LANURL(),
  // and on further lines a word about a set-aside config.json (Notice) or
  // one from a newer version that keeps the program read-only.
  std::string Status() const;
  // What the user must be told about this start, or empty: that config.json
  // could not be read and was set aside, with the reason and the new name.
  // Set by New and not changed afterwards.
  const std::string& Notice() const { return notice_; }
  // Why keys and typing cannot reach this session's programs, with the fix
  // (a Wayland session without access to /dev/uinput), or empty. Logged at
  // start and shown once on the settings page.
  const std::string& KeyboardNotice() const { return keyboardNotice_; }
  // "https://<best home-network address>:<httpsPort>" or "no home network found".
  std::string LANURL() const;
  // A new page, readable by this user only, that forwards the browser to
  // the settings page (SettingsAddress) with a fresh one-time code; returns
  // its path. The page is removed once it is of no more use.
  Result<std::string> SettingsLink(std::string_view tab);
  // Opens SettingsLink(tab) in the browser; a failure is only logged.
  void OpenSettings(std::string_view tab);

  // The settings hook: applies what changed between old and now (sign-in
  // entry, network ports, LaunchBox folder). The settings are saved already;
  // an error lists the problems for the user, joined by "; ".
  ::veltrano::Status applySettings(const config::Settings& old, const config::Settings& now);
  // Asked before a change is stored: a new phone or setup port must be free
  // on every served address (ports that our own listeners hold count as
  // free, as they are closed first). The error names the port.
  ::veltrano::Status trySettings(const config::Settings& old, const config::Settings& now);

  // The update installer: starts the verified installer silently ("/S
  // /RELAUNCH", in its own folder) and, 1.5 seconds later, stops the
  // application object and ends the process with status 0.
  ::veltrano::Status installUpdate(const std::string& path);
  // What installUpdate needs and this PC lacks, said for the updates tab;
  // "" when nothing is missing.
  static std::string installMissing();

  // The refresh hook that the tray installs once it is ready; called after
  // each reconcile, after settings were applied and when an update was found.
  void SetOnChange(std::function<void()> fn);

  // Runs the tray on the calling thread until the user quits, then stops the
  // application object (tray.cpp). With openPair the settings page opens on
  // the "pair" tab once the tray is ready. waitForStop, when set, blocks
  // until the process is asked to stop (SIGINT, SIGTERM); the tray then ends
  // as if the user had chosen Quit.
  void RunTray(bool openPair, std::function<void()> waitForStop = {});

  // The keys of the open listeners, sorted (for tests and diagnostics).
  std::vector<std::string> ListenerKeys() const;
  // The addresses the network listeners were last opened for.
  std::vector<std::string> Bound() const;

  // Notices from the system's watchers (and from tests), from any thread: an
  // address may have changed; the PC woke from sleep. The network loop
  // checks NetEventDelay after the first notice of a burst.
  void AddressesMayHaveChanged();
  void Resumed();

  // Reconciles the network listeners with the served addresses now.
  void reconcile();
  // Closes every network listener and reconciles (after a port change).
  void restartNetwork();

  Options Opt;
  std::unique_ptr<logx::Logger> Log;
  std::unique_ptr<config::Store> Store;
  std::shared_ptr<importer::Library> Lib;
  std::shared_ptr<platform::OS> OS;
  std::unique_ptr<tlsutil::Manager> TLS;
  std::unique_ptr<actions::Engine> Engine;
  MediaParts Media;
  WebHandlers Web;
  // What phones did (the phone listeners note refused certificates in it)
  // and the connection check over it; made by AssembleWeb, stopped by Stop.
  std::shared_ptr<doctor::Journal> Phones;
  std::shared_ptr<doctor::Doctor> Doctor;

  // The home-network addresses, best first; the last ones read while the
  // interface list cannot be read.
  std::vector<netutil::LANAddr> HomeAddresses() const;

  // Seams, each with the real operation as default. The address lists fail
  // when the interface list cannot be read; the listeners and the
  // certificate then stay as they are.
  std::function<Result<std::vector<std::string>>()> ServedAddrs;     // netutil::ReadBindAddrs
  std::function<Result<std::vector<netutil::LANAddr>>()> HomeAddrs;  // netutil::ReadLANAddrs
  // Raises the process's descriptor limit and answers it (0: none known);
  // Start shares it out among the listeners (ShareDescriptors).
  std::function<std::size_t()> DescriptorLimit;
  std::function<std::string()> PCName;                       // platform::PCName
  std::function<::veltrano::Status(bool, const std::string&)> SetAutoStart;
  std::function<bool()> AutoStartEnabled;
  std::function<::veltrano::Status(const std::string&)> OpenURL;  // the OS's browser opener
  // Whether there is a desktop to open the browser on; without one the
  // settings page is only offered to the person at the terminal (Announce).
  bool HasDesktop = true;
  // Where the settings page's forwarding pages go (platform::ForwardPageDir).
  std::string PageDir;
  // Loads a LaunchBox library in the background; unset until the library
  // side is assembled.
  std::function<void(const std::string& root)> LoadLaunchBox;
  // The update check of the periodic pass; no check is made while unset.
  std::function<Result<UpdateOffer>(const Context&)> CheckUpdate;
  std::chrono::milliseconds NetCheckEvery{std::chrono::seconds(30)};
  // Long enough for an address, its routes and its link to arrive as one
  // burst; short beside the two seconds a phone may wait for a new address.
  std::chrono::milliseconds NetEventDelay{std::chrono::milliseconds(150)};
  // Whether Start opens the system's address and wake-up watchers; tests
  // that announce changes themselves turn it off.
  bool WatchSystem = true;
  // The bus on which the wake-up watcher listens (ResumeWatch::Options::bus);
  // empty: the system bus.
  std::string ResumeBus;
  std::chrono::milliseconds PeriodicEvery{std::chrono::hours(6)};
  std::chrono::milliseconds FirstCheckDelay{std::chrono::seconds(15)};
  std::chrono::milliseconds ShutdownGrace{std::chrono::seconds(2)};
  // Where the tray looks for its desktop; a tray test replaces the toolkit.
  std::function<std::unique_ptr<class TrayKit>()> MakeTrayKit;
  // Receives the settings address in headless mode (standard output).
  std::function<void(const std::string&)> Announce;

 private:
  App() = default;

  struct Listener {
    std::string kind;
    std::string addr;
    std::unique_ptr<httpx::Server> server;
    // Set when accepting ended by itself (the socket failed); only a
    // wake-up's check replaces such a listener.
    std::shared_ptr<std::atomic<bool>> failed;
  };

  ::veltrano::Status openListener(const std::string& kind, const std::string& addr,
                                  httpx::Handler handler, bool tls, std::size_t maxConns);
  std::vector<std::string> servedSorted() const;
  void loop();
  void checkAddresses(bool always);
  void checkAfterWake();
  void noteEvent(bool wake);
  void startWatchers();
  void periodicLoop();
  void periodicPass(bool first);
  void callOnChange();
  void background(std::function<void()> task);

  std::string notice_;
  std::string keyboardNotice_;

  mutable std::mutex mu_;  // the app lock: listeners_, bound_, started_, stopped_
  std::map<std::string, Listener> listeners_;
  std::vector<std::string> bound_;
  // Set by Start: the descriptors shared out among the listeners.
  std::size_t descriptors_ = 0;
  // Whether the last read of the interface list failed (said once a run).
  mutable std::atomic<bool> listingFailed_{false};
  mutable std::mutex homeMu_;  // guards lastHome_
  mutable std::vector<netutil::LANAddr> lastHome_;
  bool started_ = false;
  bool stopped_ = false;

  std::atomic<std::shared_ptr<std::function<void()>>> onChange_;
  Context stop_ = Context::WithCancel(Context::Background());
  std::once_flag stopOnce_;
  std::shared_ptr<httpx::Runtime> runtime_;
  tlsutil::SSLCtxPtr tlsCtx_;
  std::thread loop_;
  std::thread periodic_;

  // The network loop's wake-ups: a check that a notice asked for, whether
  // it follows a sleep, and the end of the loop.
  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  std::optional<std::chrono::steady_clock::time_point> checkAt_;
  bool afterSleep_ = false;
  bool ending_ = false;
  std::unique_ptr<netutil::AddressWatch> addrWatch_;
  std::unique_ptr<ResumeWatch> resumeWatch_;

  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

}  // namespace veltrano::app
