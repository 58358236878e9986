#include "internal/app/app.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <utility>

#include "internal/app/install/selfpath.h"
#include "internal/app/resume/resume.h"
#include "internal/app/version.h"
#include "internal/app/web.h"
#include "internal/base/fdlimit.h"
#include "internal/base/fileio.h"
#include "internal/base/memory.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/netutil/idna.h"
#include "internal/netutil/watch.h"
#include "internal/server/livestate.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/platform/desktop/forwardpage.h"

namespace veltrano::app {

namespace fs = std::filesystem;

namespace {

// Goes through char8_t so that the bytes are read as UTF-8; on Windows a path built from a plain
// std::string is read in the system's narrow encoding instead.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Descriptors that no listener's connections may take: the configuration,
// library, log and icon files, pipes of started programs, the interface
// listing, the connection check's probes, the runtime's own.
constexpr std::size_t kKeptBack = 256;
// The settings listener's connections: one browser's few, with room to spare.
constexpr std::size_t kAdminConns = 128;

}  // namespace

ConnCaps ShareDescriptors(std::size_t descriptors, std::size_t networkListeners) {
  ConnCaps caps;
  if (descriptors == 0) return caps;
  // Under a very low limit half of it is still kept back.
  const std::size_t kept = std::min(kKeptBack, descriptors / 2);
  caps.admin = std::max<std::size_t>(1, std::min(kAdminConns, (descriptors - kept) / 4));
  const std::size_t rest = descriptors - kept - std::min(caps.admin, descriptors - kept);
  caps.network = std::max<std::size_t>(1, rest / std::max<std::size_t>(1, networkListeners));
  return caps;
}

Result<std::unique_ptr<App>> App::New(std::string dataDir, bool console, bool background,
                                      MediaParts media) {
  FixAllocatorThresholds();
  if (dataDir.empty()) dataDir = platform::DataDir();
  VT_TRY(fileio::MkdirAll(PathOf(dataDir)));
  const fs::path data = PathOf(dataDir);

  std::unique_ptr<App> a(new App());
  a->Opt = Options{dataDir, console, background};
  a->Log = std::make_unique<logx::Logger>(logx::Logger::Options{
      .Dir = (data / "logs").string(),
      .Name = "veltrano",
      .MaxBytes = 2097152,
      .Keep = 3,
      .Echo = console ? &std::cerr : nullptr,
  });
  a->Log->Printf("Veltrano {} starting ({}/{}), data in {}", kVersion, kOS, kArchDebian, dataDir);

  config::Opened opened = config::Store::Open(data / "config.json");
  if (!opened.status.ok()) return opened.status.error().Wrap("config: ");
  a->Store = std::move(opened.store);
  if (opened.setAside) {
    // The user has just lost the deck, the phones and the ports of that file,
    // perhaps only because a newer version wrote it: say so, once, in the
    // log, on the settings page and in the tray.
    const std::u8string aside = opened.setAside->path.u8string();
    a->notice_ = fmt::format(
        "config.json could not be read ({}); it was set aside as {} and Veltrano started with "
        "the default deck and no paired phones",
        opened.setAside->reason.message(), std::string(aside.begin(), aside.end()));
    a->Log->Print(a->notice_);
  }
  if (!a->Store->ReadOnly().empty()) {
    a->Log->Printf("config.json: {}; running read-only, nothing is saved", a->Store->ReadOnly());
  }

  // Read now, so that an unreadable file still stops the start; decoded
  // once the listeners are open (Start), or by the first request that needs it.
  Result<std::shared_ptr<importer::Library>> lib =
      importer::OpenLibraryLater((data / "library.json").string());
  if (!lib.ok()) return lib.error().Wrap("library: ");
  a->Lib = std::move(*lib);

  a->TLS = std::make_unique<tlsutil::Manager>((data / "tls").string());
  if (::veltrano::Status s = a->TLS->Load(); !s.ok()) return s.error().Wrap("certificate: ");

  logx::Logger* log = a->Log.get();
  a->OS = std::make_shared<platform::OS>(
      platform::Options{.Logf = [log](std::string line) { log->Print(line); }});
  a->Engine = std::make_unique<actions::Engine>(a->OS);
  a->Media = std::move(media);
  a->Engine->Media = server::NewMediaControl(a->Media.players, a->Media.mixer);
  a->keyboardNotice_ = platform::KeyboardReachNotice();
  if (!a->keyboardNotice_.empty()) a->Log->Print(a->keyboardNotice_);

  a->ServedAddrs = [] { return netutil::ReadBindAddrs(netutil::SystemInterfaces); };
  a->HomeAddrs = [] { return netutil::ReadLANAddrs(netutil::SystemInterfaces); };
  logx::Logger* logger = a->Log.get();
  a->DescriptorLimit = [logger] {
    const ::veltrano::DescriptorLimit limit = ::veltrano::RaiseDescriptorLimit();
    if (limit.now != limit.before)
      logger->Printf("open files: limit raised from {} to {}", limit.before, limit.now);
    return limit.now;
  };
  a->PCName = [] { return platform::PCName(); };
  a->SetAutoStart = [](bool on, const std::string& exe) { return platform::SetAutoStart(on, exe); };
  a->AutoStartEnabled = [] { return platform::AutoStartEnabled(); };
  platform::OS* os = a->OS.get();
  a->OpenURL = [os](const std::string& url) { return os->OpenBrowser(url); };
  a->PageDir = platform::ForwardPageDir(dataDir);

  VT_ASSIGN_OR_RETURN(a->Web, AssembleWeb(*a));

  return a;
}

App::~App() {
  Stop();
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.joinable()) t.join();
  }
}

// Each task gets its own thread, and the thread object is kept until the destructor joins it. A
// task that sleeps should therefore sleep on stop_, or it holds up the exit.
void App::background(std::function<void()> task) {
  std::lock_guard lock(tasksMu_);
  tasks_.emplace_back(std::move(task));
}

::veltrano::Status App::Start() {
  runtime_ = std::make_shared<httpx::Runtime>(2, 16);
  Result<tlsutil::SSLCtxPtr> ctx = tlsutil::MakeServerContext(*TLS);
  if (!ctx.ok()) return ctx.error().Wrap("certificate: ");
  tlsCtx_ = std::move(*ctx);

  {
    const std::size_t descriptors = DescriptorLimit ? DescriptorLimit() : 0;
    std::lock_guard lock(mu_);
    descriptors_ = descriptors;
  }
  const config::Config cfg = Store->Get();
  const auto port = cfg.Settings.AdminPort;
  const std::size_t adminCap = ShareDescriptors(descriptors_, 0).admin;
  if (::veltrano::Status s =
          openListener("admin", fmt::format("127.0.0.1:{}", port), Web.Admin(), false, adminCap);
      !s.ok()) {
    return Errorf("settings page port {} is in use (is another Veltrano running?): {}", port,
                  s.error().message());
  }
  // Watching before the first reconcile: a change during it is not missed.
  if (WatchSystem) startWatchers();
  reconcile();
  // A big library takes a while to decode: the program answers meanwhile,
  // and what needs the library waits for it.
  if (Lib) background([lib = Lib] { lib->Load(); });
  // So is a big LaunchBox folder's: parsed beside the listeners, not before.
  if (const std::string& root = cfg.Settings.LaunchBoxRoot; !root.empty() && LoadLaunchBox)
    background([this, root] { LoadLaunchBox(root); });
  loop_ = std::thread([this] { loop(); });
  periodic_ = std::thread([this] { periodicLoop(); });
  std::lock_guard lock(mu_);
  started_ = true;
  return OK();
}

::veltrano::Status App::openListener(const std::string& kind, const std::string& addr,
                                     httpx::Handler handler, bool tls, std::size_t maxConns) {
  httpx::Options o;
  o.limits.max_conns = maxConns;
  o.tls = tls ? tlsCtx_.get() : nullptr;
  o.runtime = runtime_;
  o.quick = Web.Quick;
  o.credentials = Web.Credentials;
  if (kind == "admin" && Web.AdminCredentials) {
    // Every account of the PC reaches this listener from 127.0.0.1: the
    // owner's connections are told apart by their credentials, so that
    // strangers' connections cannot fill the address's cap.
    o.credentials = Web.AdminCredentials;
    o.cap_strangers_only = true;
  }
  o.owner = Web.Owner;
  o.headers = Web.Headers;
  if (tls && Phones) {
    o.on_tls_alert = [phones = Phones](const std::string& remote, int alert) {
      if (doctor::IsTrustAlert(alert) && netutil::RemoteAllowed(remote))
        phones->Note(remote, doctor::Step::refused, alert);
    };
  }
  logx::Logger* log = Log.get();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  o.on_error = [log, kind, addr, failed](const Error& e) {
    failed->store(true);
    log->Printf("{} listener {} stopped: {}", kind, addr, e.message());
  };
  VT_ASSIGN_OR_RETURN(std::unique_ptr<httpx::Server> srv,
                      httpx::Server::Listen(addr, std::move(handler), std::move(o)));
  const std::string key = kind + "|" + addr;
  {
    std::lock_guard lock(mu_);
    // A reconcile that raced with Stop must not leave a listener behind.
    if (!stopped_) {
      listeners_[key] = Listener{kind, addr, std::move(srv), failed};
    }
  }
  if (srv) {
    srv->Close();
    return Error("stopped");
  }
  Log->Printf("listening: {} on {}", kind, addr);
  return OK();
}

std::vector<std::string> App::servedSorted() const {
  Result<std::vector<std::string>> read = ServedAddrs();
  if (!read.ok()) {
    // Most likely every descriptor is in use for a moment: the addresses
    // are those of the last reconcile until the list can be read again.
    std::vector<std::string> last;
    {
      std::lock_guard lock(mu_);
      last = bound_;
    }
    if (last.empty()) last = {"127.0.0.1"};
    if (!listingFailed_.exchange(true))
      Log->Printf("network addresses: {}; keeping {}", read.error().message(),
                  fmt::join(last, ", "));
    return last;
  }
  listingFailed_.store(false);
  std::vector<std::string> addrs = std::move(*read);
  std::sort(addrs.begin(), addrs.end());
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
  return addrs;
}

std::vector<netutil::LANAddr> App::HomeAddresses() const {
  Result<std::vector<netutil::LANAddr>> read = HomeAddrs();
  std::lock_guard lock(homeMu_);
  if (read.ok()) lastHome_ = std::move(*read);
  return lastHome_;
}

void App::reconcile() {
  const config::Config cfg = Store->Get();
  const std::vector<std::string> addrs = servedSorted();

  std::vector<std::string> names = {"localhost"};
  // Without a host name the name would be a bare ".local", which no
  // certificate can carry. A name beyond ASCII goes in the form browsers
  // send (lower case, then punycode); one that is no DNS name at all is left
  // out, and the certificate still covers the addresses.
  if (std::string pc = fuzzy::Lower(PCName()); !pc.empty()) {
    Result<std::string> host = netutil::HostToASCII(pc + ".local");
    if (host.ok()) {
      names.push_back(std::move(*host));
    } else {
      Log->Printf("certificate: {}; the PC's name is left out", host.error().message());
    }
  }
  Result<bool> issued = TLS->SetHosts(addrs, names);
  if (!issued.ok()) {
    Log->Printf("certificate: {}", issued.error().message());
  } else if (*issued) {
    Log->Printf("certificate issued for {}", fmt::join(addrs, ", "));
  }

  std::set<std::string> wanted;
  for (const auto& ip : addrs) {
    wanted.insert(fmt::format("phone|{}:{}", ip, cfg.Settings.HTTPSPort));
    wanted.insert(fmt::format("landing|{}:{}", ip, cfg.Settings.HTTPPort));
  }

  std::vector<std::unique_ptr<httpx::Server>> aside;
  std::size_t cap = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    cap = ShareDescriptors(descriptors_, wanted.size()).network;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->first.starts_with("admin|")) {
        ++it;
        continue;
      }
      if (wanted.erase(it->first) > 0) {
        // A plain counter's update under the server's own small lock: the
        // listeners that stay share the descriptors with the new ones.
        it->second.server->SetMaxConns(cap);
        ++it;
        continue;
      }
      Log->Printf("closing listener {}", it->first);
      aside.push_back(std::move(it->second.server));
      it = listeners_.erase(it);
    }
    bound_ = addrs;
  }
  for (auto& srv : aside) srv->Close();
  aside.clear();

  for (const auto& key : wanted) {
    const auto bar = key.find('|');
    const std::string kind = key.substr(0, bar);
    const std::string addr = key.substr(bar + 1);
    ::veltrano::Status s = kind == "phone"
                               ? openListener(kind, addr, Web.Phone(), true, cap)
                               : openListener(kind, addr, Web.Landing(Web.Phone()), false, cap);
    if (!s.ok()) Log->Printf("cannot listen on {}: {}", addr, s.error().message());
  }
  callOnChange();
}

// Unlike reconcile alone, this also closes listeners whose address and port are unchanged, then
// lets reconcile open the full set again. The settings listener stays open throughout.
void App::restartNetwork() {
  std::vector<std::unique_ptr<httpx::Server>> aside;
  {
    std::lock_guard lock(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->first.starts_with("admin|")) {
        ++it;
        continue;
      }
      aside.push_back(std::move(it->second.server));
      it = listeners_.erase(it);
    }
  }
  for (auto& srv : aside) srv->Close();
  aside.clear();
  reconcile();
}

// A watcher that cannot start is logged and not fatal, because loop also polls the addresses every
// NetCheckEvery.
void App::startWatchers() {
  Result<std::unique_ptr<netutil::AddressWatch>> watch =
      netutil::AddressWatch::Start([this] { AddressesMayHaveChanged(); });
  if (watch.ok()) {
    addrWatch_ = std::move(*watch);
  } else {
    Log->Printf("address watch: {}", watch.error().message());
  }
  logx::Logger* log = Log.get();
  resumeWatch_ = ResumeWatch::Start(ResumeWatch::Options{
      .onResume = [this] { Resumed(); },
      .onReady =
          [log](const ::veltrano::Status& s) {
            if (!s.ok()) log->Printf("sleep watch: {}", s.error().message());
          },
      .bus = ResumeBus,
  });
}

void App::AddressesMayHaveChanged() { noteEvent(false); }

void App::Resumed() { noteEvent(true); }

void App::noteEvent(bool wake) {
  std::lock_guard lock(wakeMu_);
  // The first notice of a burst sets the time; later ones never put it off,
  // so a flapping link cannot starve the check.
  if (!checkAt_) checkAt_ = std::chrono::steady_clock::now() + NetEventDelay;
  // A wake is remembered until the check runs: a plain address notice before or after it in the
  // same burst leads to one check, treated as a wake.
  afterSleep_ = afterSleep_ || wake;
  wakeCv_.notify_one();
}

void App::loop() {
  using Clock = std::chrono::steady_clock;
  auto nextPoll = Clock::now() + NetCheckEvery;
  for (;;) {
    bool wake = false;
    {
      std::unique_lock lock(wakeMu_);
      // Goes round again after each wakeup, so a spurious one, or a notice that has just set
      // checkAt_, leads to a new deadline and not to an early check.
      for (;;) {
        if (ending_) return;
        const auto now = Clock::now();
        if (checkAt_ && now >= *checkAt_) {
          checkAt_.reset();
          // Taken and reset under wakeMu_, so a notice arriving during the check below starts a
          // new burst and is not lost.
          wake = std::exchange(afterSleep_, false);
          break;
        }
        if (now >= nextPoll) break;
        wakeCv_.wait_until(lock, checkAt_ ? std::min(*checkAt_, nextPoll) : nextPoll);
      }
    }
    if (wake) {
      checkAfterWake();
    } else {
      checkAddresses(false);
    }
    // Counted from the end of the check, so a check caused by a notice also puts off the next
    // poll.
    nextPoll = Clock::now() + NetCheckEvery;
  }
}

void App::checkAddresses(bool always) {
  std::string before;
  {
    std::lock_guard lock(mu_);
    // Copied as text under mu_, since reconcile, which may follow below, takes the same mutex.
    before = fmt::format("{}", fmt::join(bound_, ","));
  }
  const std::string after = fmt::format("{}", fmt::join(servedSorted(), ","));
  if (before != after) Log->Printf("network addresses changed: {} -> {}", before, after);
  if (before != after || always) reconcile();
}

void App::checkAfterWake() {
  Log->Printf("woke from sleep: checking addresses, listeners and the certificate");
  std::vector<std::unique_ptr<httpx::Server>> aside;
  {
    std::lock_guard lock(mu_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      // Healthy listeners are left alone. A failed one leaves listeners_, so reconcile finds its
      // key missing and opens it again.
      if (it->first.starts_with("admin|") || !it->second.failed->load()) {
        ++it;
        continue;
      }
      Log->Printf("reopening listener {}", it->first);
      aside.push_back(std::move(it->second.server));
      it = listeners_.erase(it);
    }
  }
  for (auto& srv : aside) srv->Close();
  aside.clear();
  // Even with the same addresses: the certificate may have come due while
  // the PC slept, and a failed listener is still to be reopened.
  checkAddresses(true);
}

void App::periodicLoop() {
  periodicPass(true);
  while (stop_.Sleep(PeriodicEvery).ok()) periodicPass(false);
}

void App::periodicPass(bool first) {
  // The 60 seconds start here, so on the first pass they include FirstCheckDelay. Deriving from
  // stop_ lets Stop cut the wait short.
  const Context ctx = Context::WithTimeout(stop_, std::chrono::seconds(60));
  // The setting is read on each pass, so switching it on or off takes effect at the next one
  // without a restart.
  if (!CheckUpdate || kVersion == "dev" || !Store->Get().Settings.UpdateCheck) return;
  if (first && !ctx.Sleep(FirstCheckDelay).ok()) return;
  Result<UpdateOffer> offer = CheckUpdate(ctx);
  if (!offer.ok()) {
    Log->Printf("update check: {}", offer.error().message());
    return;
  }
  if (offer->Newer) {
    Log->Printf("update available: {}", offer->Version);
    callOnChange();
  }
}

void App::SetOnChange(std::function<void()> fn) {
  onChange_.store(fn ? std::make_shared<std::function<void()>>(std::move(fn)) : nullptr);
}

void App::callOnChange() {
  // Loading takes a shared reference, so the callback stays alive while it runs even if
  // SetOnChange replaces it meanwhile.
  if (auto fn = onChange_.load()) (*fn)();
}

::veltrano::Status App::applySettings(const config::Settings& old, const config::Settings& now) {
  // Problems are collected so that one failing part does not keep the others from being applied;
  // the caller gets them joined with "; ".
  std::vector<std::string> problems;
  // The system's real state is compared too, so saving unchanged settings repairs an entry that
  // was altered elsewhere.
  if (old.AutoStart != now.AutoStart || AutoStartEnabled() != now.AutoStart) {
    if (::veltrano::Status s = SetAutoStart(now.AutoStart, ExecutablePath()); !s.ok()) {
      problems.push_back("open at login: " + s.error().message());
    }
  }
  if (old.HTTPSPort != now.HTTPSPort || old.HTTPPort != now.HTTPPort) {
    // Closing and reopening listeners happens on another thread, so the caller does not wait for
    // it and sees its failures in the log alone.
    background([this] { restartNetwork(); });
  }
  if (old.AdminPort != now.AdminPort) {
    // Nothing failed here, but the note travels the same way, so changing this port makes the
    // result an error even when the rest went well.
    problems.push_back("the settings-page port changes after Veltrano restarts");
  }
  if (old.LaunchBoxRoot != now.LaunchBoxRoot && !now.LaunchBoxRoot.empty() && LoadLaunchBox) {
    std::string root = now.LaunchBoxRoot;
    background([this, root] { LoadLaunchBox(root); });
  }
  callOnChange();
  if (problems.empty()) return OK();
  return Error(fmt::format("{}", fmt::join(problems, "; ")));
}

::veltrano::Status App::trySettings(const config::Settings& old, const config::Settings& now) {
  std::vector<int> ports;
  if (now.HTTPSPort != old.HTTPSPort) ports.push_back(now.HTTPSPort);
  if (now.HTTPPort != old.HTTPPort) ports.push_back(now.HTTPPort);
  if (ports.empty()) return OK();
  std::set<std::string> ours;
  {
    std::lock_guard lock(mu_);
    // Addresses held by the App's own listeners would fail the probe although restartNetwork is
    // about to free them. Swapping the two ports, for example, must be accepted.
    for (const auto& [key, l] : listeners_) ours.insert(l.addr);
  }
  const std::vector<std::string> addrs = servedSorted();
  for (const int port : ports) {
    for (const auto& ip : addrs) {
      const std::string addr = fmt::format("{}:{}", ip, port);
      if (ours.contains(addr)) continue;
      httpx::Options o;
      o.runtime = runtime_;
      // Opening a real listener and closing it again is the test: it fails where the later one
      // would, on each served address.
      auto probe = httpx::Server::Listen(addr, [](httpx::Request&, httpx::Response&) {}, o);
      if (!probe.ok()) {
        Log->Printf("port {} refused: {}", port, probe.error().message());
        return Errorf("port {} is in use by another program \u2014 choose another one", port);
      }
      (*probe)->Close();
    }
  }
  return OK();
}

std::string App::LANURL() const {
  const std::vector<netutil::LANAddr> addrs = HomeAddresses();
  if (addrs.empty()) return "no home network found";
  return fmt::format("https://{}:{}", addrs.front().IP, Store->Get().Settings.HTTPSPort);
}

std::string App::Status() const {
  std::string status =
      Store->Get().Settings.Paused ? "Veltrano \u2014 paused" : "Veltrano \u2014 " + LANURL();
  // Kept short: Windows cuts tooltips at 127 characters.
  if (!notice_.empty()) status += "\nconfig.json could not be read and was set aside";
  if (!Store->ReadOnly().empty()) status += "\nread-only: config.json is from a newer Veltrano";
  return status;
}

std::string SettingsAddress(std::int64_t port, std::string_view code, std::string_view tab) {
  // Code and tab go behind the #, a part that browsers keep to themselves and do not send in the
  // request. Code abc and tab phones give "#c=abc&tab=phones".
  std::string url = fmt::format("http://127.0.0.1:{}/#c={}", port, code);
  if (!tab.empty()) url += fmt::format("&tab={}", tab);
  return url;
}

Result<std::string> App::SettingsLink(std::string_view tab) {
  if (!Web.IssueCode) return Error("the settings page is not available");
  // The result is the page written on disk, which carries this address with its fresh code; the
  // address itself is not returned.
  const std::string url = SettingsAddress(Store->Get().Settings.AdminPort, Web.IssueCode(), tab);
  VT_ASSIGN_OR_RETURN(std::string page, platform::WriteForwardPage(PageDir, url));
  // Its code is spent or void long before; the page goes with the program
  // at the latest.
  background([this, page] {
    (void)stop_.Sleep(platform::kForwardPageKeep);
    fileio::RemoveQuietly(fileio::PathFromUTF8(page));
  });
  return page;
}

void App::OpenSettings(std::string_view tab) {
  if (!HasDesktop) {
    Log->Printf("opening browser: there is no desktop to open it on");
    return;
  }
  Result<std::string> page = SettingsLink(tab);
  ::veltrano::Status s = page.ok() ? OpenURL(*page) : ::veltrano::Status(page.error());
  if (!s.ok()) Log->Printf("opening browser: {}", s.error().message());
}

std::vector<std::string> App::ListenerKeys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (const auto& [k, _] : listeners_) keys.push_back(k);
  return keys;
}

std::vector<std::string> App::Bound() const {
  std::lock_guard lock(mu_);
  return bound_;
}

void App::Stop() {
  bool first = false;
  // call_once picks the first caller. Later ones, such as the destructor after an explicit Stop,
  // return at once without waiting for the first to finish.
  std::call_once(stopOnce_, [&] { first = true; });
  if (!first) return;
  // The watchers first: after them nothing announces a change.
  addrWatch_.reset();
  resumeWatch_.reset();
  {
    // Set under wakeMu_ so that loop cannot miss it between testing ending_ and starting to wait.
    std::lock_guard lock(wakeMu_);
    ending_ = true;
  }
  wakeCv_.notify_all();
  // Ends the sleeps in periodicLoop and in the page tasks of SettingsLink.
  stop_.Cancel();
  if (Doctor) Doctor->Stop();
  for (std::thread* t : {&loop_, &periodic_}) {
    // A thread cannot join itself, so Stop skips the current one when it is called from loop_ or
    // periodic_, for example through the change callback.
    if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
  }

  // Taken after the joins: both threads may need mu_ or a lock behind it to finish, and holding it
  // here earlier would deadlock.
  std::lock_guard lock(mu_);
  // Background tasks may still be running; with this set, reconcile returns early and openListener
  // closes what it has just opened.
  stopped_ = true;
  for (auto& [key, l] : listeners_) l.server->Shutdown(ShutdownGrace);
  listeners_.clear();
  // After a start that failed nothing ran that could stop: such a line would
  // only make the log look as if a copy had been running.
  if (started_) Log->Printf("Veltrano stopped");
  Log->Close();
}

}  // namespace veltrano::app
