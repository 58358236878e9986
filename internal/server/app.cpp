#include "internal/server/app.h"

#include <filesystem>

#include "internal/server/groups.h"
#include "internal/server/routes.h"
#include "web/webfiles.h"

namespace veltrano::server {

namespace {

constexpr std::string_view kNotLocal = "Veltrano only answers devices on your local network";

// Empty when the split fails, and callers depend on that: the admin guard then refuses the
// request, while the landing info falls back to the whole Host value.
std::string HostPart(std::string_view hostport) {
  auto hp = httpx::SplitHostPort(hostport);
  return hp.ok() ? hp->first : std::string();
}

}  // namespace

FileTree EmbeddedWeb() {
  FileTree t;
  for (const auto& f : webfiles::All()) t.emplace(std::string(f.name), WebFile{f.data, f.gzip});
  return t;
}

void App::Init() {
  apiLimit_.Rate = 15;
  apiLimit_.Burst = 60;
  pairLimit_.Rate = 0.2;
  pairLimit_.Burst = 5;
  if (Now) {
    apiLimit_.Now = Now;
    pairLimit_.Now = Now;
  }
  if (!Pairer) Pairer = std::make_shared<auth::Pairer>();
  if (!Codes) Codes = std::make_shared<auth::KeyCodes>();
  if (Now && !Codes->Now) Codes->Now = Now;
  if (!Sessions) Sessions = std::make_shared<auth::Sessions>();
  if (Now && !Sessions->Now) Sessions->Now = Now;
  if (Now) adminAnonLimit_.Now = Now;
  if (!Phones) Phones = std::make_shared<doctor::Journal>();
  if (!Logf) Logf = [](const std::string&) {};
  if (OS.empty()) OS = "windows";
  if (LogDir.empty()) LogDir = (std::filesystem::path(DataDir) / "logs").string();
  if (UpdateKind.empty()) UpdateKind = "installer";
  prepareStatic();
  makeGroups();
  liveHub::Options live;
  live.pointer = Pointer;
  if (Engine != nullptr)
    live.run = [engine = Engine](const actions::Action& a) {
      return engine->Execute(Context::Background(), {}, a);
    };
  live.log = [this](const std::string& line) { logf("{}", line); };
  live.released = [this](std::uint64_t id) { liveReleased(id); };
  liveHub_ = std::make_shared<liveHub>(std::move(live));
  if (Store != nullptr) {
    stateHub::Options st;
    st.store = Store;
    st.config = [this] { return Store->Snapshot(); };
    st.players = Players;
    st.mixer = Mixer;
    if (Lib != nullptr) st.library = [lib = Lib] { return lib->Generation(); };
    st.sweep = [this] { liveSweep(); };
    stateHub_ = std::make_unique<stateHub>(std::move(st));
  }
}

App::App() = default;

void App::makeGroups() {
  auto log = [this](const std::string& line) { logf("{}", line); };
  doctor_ = std::make_unique<connectionCheck>(connectionCheck::Parts{Connection, FixFirewall, log});
  updates_ = std::make_unique<updates>(updates::Parts{Version, Arch, UpdateKind, Updater, UpdateDir,
                                                      AllowAnyUpdateHost, InstallUpdate,
                                                      InstallMissing, Installed, Logf,
                                                      [this] { return now(); }});
  deck_ = std::make_unique<deck>(deck::Parts{
      Store, Lib, Version, OS, [this] { return pcName(); },
      [this] { return updates_->AvailableVersion(); },
      [this](bool confirmed, const std::string& label, const actions::Action& a) {
        return execute(confirmed, label, a);
      },
      [this] { voiceChanged(); }, log});
  settings_ = std::make_unique<settingsPage>(settingsPage::Parts{
      Store, Lib, TLS, Extras, Version, OS, DataDir, LogDir, TrySettings, OnSettings, LogTail,
      Permissions, OpenPermission, [this] { liveSweep(); }, log});
  library_ = std::make_unique<library>(library::Parts{
      Lib, Store, Extras, DataDir, IconDrawLimit, Importers, DetectLaunchBox,
      [this](bool confirmed, const std::string& label, const actions::Action& a) {
        return execute(confirmed, label, a);
      },
      [this](const std::string& id) { setLastGame(id); },
      [this] {
        voiceChanged();
        if (stateHub_) stateHub_->Poke();
      },
      log});
  pairing_ = std::make_unique<pairing>(pairing::Parts{
      Store, Pairer, TLS, LANAddrs, pairLimit_, [this] { return now(); },
      [this](const httpx::Request& r, doctor::Step step) { notePhone(r, step); },
      [this] { liveSweep(); }, log});
}

std::optional<Time> App::QRSince() { return pairing_->QRSince(); }

void App::SetNotice(std::string text) { deck_->SetNotice(std::move(text)); }

void App::groupRoutes(Routes& rt) {
  doctor_->routes(rt);
  updates_->routes(rt);
  deck_->routes(rt);
  settings_->routes(rt);
  library_->routes(rt);
  pairing_->routes(rt);
}

Result<update::Manifest> App::CheckUpdate(const Context& ctx) { return updates_->Check(ctx); }

std::string App::pcName() const { return PCName ? PCName() : std::string(); }

httpx::Handler App::guard(httpx::Handler next, bool loopbackRule) {
  return [this, next = std::move(next), loopbackRule](httpx::Request& r, httpx::Response& w) {
    securityHeaders(w.Header());
    if (loopbackRule && !netutil::IsLoopback(r.RemoteAddr()))
      return httpx::PlainText(w, 403, kNotLocal);
    if (!netutil::RemoteAllowed(r.RemoteAddr())) return httpx::PlainText(w, 403, kNotLocal);
    // An address or "localhost" is judged without names: the PC's name is
    // looked up only for a host given by name.
    static const std::vector<std::string> kNoNames;
    if (!netutil::HostAllowed(r.Host(), kNoNames) &&
        !netutil::HostAllowed(r.Host(), {PCName ? PCName() : std::string("localhost")}))
      return httpx::PlainText(w, 421, "unexpected host");
    if (loopbackRule) {
      std::string h = HostPart(r.Host());
      if (h != "127.0.0.1" && h != "localhost" && h != "::1")
        return httpx::PlainText(w, 421, "unexpected host");
    }
    const std::string& m = r.Method();
    if (m != "GET" && m != "HEAD" && m != "OPTIONS") {
      std::string origin = r.Header().Get("Origin");
      // The settings listener speaks plain HTTP only: a page of any other
      // scheme on its address and port is another origin.
      if (!origin.empty() && !(loopbackRule ? sameOrigin(origin, "http", r.Host())
                                            : sameOrigin(origin, r.Host())))
        return writeErr(w, 403, "cross-site request blocked");
      r.LimitBody(kMaxBody);
    }
    if (r.Path().starts_with("/api/") && !withinBudget(r, loopbackRule))
      return writeErr(w, 429, "slow down");
    next(r, w);
  };
}

bool App::withinBudget(const httpx::Request& r, bool settingsListener) {
  const std::string ip = HostPart(r.RemoteAddr());
  if (!settingsListener) return apiLimit_.Allow(ip);
  // Every account of the PC shares 127.0.0.1: the owner's requests are
  // known by their credentials and spend no budget, so another account
  // spending it locks no one out. A code's trade spends budget only when
  // the code is refused (handleKeyTrade): a valid one is the owner's.
  if (AdminCredentials(r) || (r.Path() == "/api/admin/key" && r.Method() == "POST")) return true;
  return adminAnonLimit_.Allow(ip);
}

void App::sharedRoutes(Router& rt, const Middleware& authn) {
  rt.Handle("GET", "/api/ping", [this](auto& r, auto& w) { handlePing(r, w); });
  rt.Handle("POST", "/api/command", authn([this](auto& r, auto& w) { handleCommand(r, w); }));
  rt.Handle("GET", "/api/search", authn([this](auto& r, auto& w) { handleSearch(r, w); }));
  rt.Handle("POST", "/api/voice", authn([this](auto& r, auto& w) { handleVoice(r, w); }));
  rt.Handle("GET", "/api/cover", authn([this](auto& r, auto& w) { handleCover(r, w); }));
}

std::string App::BodyOwner(const httpx::Request& r) {
  auto token = auth::BearerToken(r.Header().Get("Authorization"));
  if (!token.ok()) return {};
  const auto c = Store->Snapshot();
  const int i = auth::FindDevice(c->Devices, *token);
  return i < 0 ? std::string() : c->Devices[static_cast<std::size_t>(i)].ID;
}

// True for GET and HEAD outside /api/, and for /api/rev as long as touchDue says no. GET
// /api/state and a POST to any path give false.
bool App::Quick(const httpx::Request& r) {
  if (r.Method() != "GET" && r.Method() != "HEAD") return false;
  if (!r.Path().starts_with("/api/")) return true;
  return r.Path() == "/api/rev" && !touchDue(r);
}

httpx::Handler App::PhoneHandler() {
  Router rt;
  Middleware authn = [this](httpx::Handler h) { return phoneAuth(std::move(h)); };
  sharedRoutes(rt, authn);
  Routes groups(rt, listener::phone, authn);
  groupRoutes(groups);
  rt.Handle("GET", "/ca.crt", [this](auto& r, auto& w) { handleCA(r, w); });
  rt.Handle("GET", "/api/live", [this](auto& r, auto& w) { handleLive(r, w); });
  rt.Handle("GET", "/", [this](auto& r, auto& w) {
    // Reaching this over TLS means the phone took the certificate; the same
    // handler behind the setup listener says nothing about that.
    if (r.Value("landing") == nullptr) notePhone(r, doctor::Step::secure);
    serveStatic(r, w, "phone");
  });
  return guard(rt.AsHandler(), false);
}

httpx::Handler App::AdminHandler() {
  Router rt;
  Middleware authn = [this](httpx::Handler h) { return adminAuth(std::move(h)); };
  sharedRoutes(rt, authn);
  Routes groups(rt, listener::admin, authn);
  groupRoutes(groups);
  auto route = [&](const char* method, const char* pattern,
                   void (App::*fn)(httpx::Request&, httpx::Response&)) {
    rt.Handle(method, pattern, authn([this, fn](auto& r, auto& w) { (this->*fn)(r, w); }));
  };
  route("POST", "/api/admin/key/code", &App::handleKeyCode);
  // Answered without the key: it is what the page asks for.
  rt.Handle("POST", "/api/admin/key", [this](auto& r, auto& w) { handleKeyTrade(r, w); });
  // Answered without the key: a second start asks it before it sends the key.
  rt.Handle("POST", "/api/admin/key/proof", [this](auto& r, auto& w) { handleKeyProof(r, w); });
  rt.Handle("GET", "/ca.crt", [this](auto& r, auto& w) { handleCA(r, w); });
  rt.Handle("GET", "/", [this](auto& r, auto& w) { serveStatic(r, w, "admin"); });
  return guard(rt.AsHandler(), true);
}

httpx::Handler App::LandingHandler(httpx::Handler phone) {
  Router rt;
  rt.Handle("GET", "/ca.crt", [this](auto& r, auto& w) { handleCA(r, w); });
  rt.Handle("GET", "/ca.pem", [this](auto& r, auto& w) { handleCAPEM(r, w); });
  rt.Handle("GET", "/api/ping", [this](auto& r, auto& w) { handlePing(r, w); });
  rt.Handle("GET", "/api/landing", [this](auto& r, auto& w) { handleLandingInfo(r, w); });
  // Holds its own copy of the phone handler, as requests arrive after LandingHandler has returned.
  auto dispatch = [this, phone](httpx::Request& r, httpx::Response& w) {
    landingDispatch(r, w, phone);
  };
  // Every other request, whatever its method, goes to the landing dispatch.
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
    rt.Handle(m, "/", dispatch);
  auto routed = rt.AsHandler();
  return guard(
      [this, routed, dispatch](httpx::Request& r, httpx::Response& w) {
        // Noted before routing, so any request that passes the guard counts, whichever path it
        // asks for.
        notePhone(r, doctor::Step::request);
        static const std::set<std::string, std::less<>> kKnown = {
            "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
        // A method outside the list, such as PROPFIND, has no route, so it skips the router and
        // gets the same treatment as other unmatched requests.
        if (!kKnown.contains(r.Method())) return dispatch(r, w);
        routed(r, w);
      },
      false);
}

void App::landingDispatch(httpx::Request& r, httpx::Response& w, const httpx::Handler& phone) {
  const std::string& p = r.Path();
  bool landingPath = p.starts_with("/p/") || p == "/welcome";
  if (!landingPath && Store != nullptr && Store->Get().Settings.AllowHTTPControl) {
    // The phone handler runs its own guard; its headers replace ours.
    r.SetValue("landing", true);
    return phone(r, w);
  }
  if (r.Method() != "GET" && r.Method() != "HEAD") {
    w.Header().Set("Allow", "GET, HEAD");
    return httpx::PlainText(w, 405, "Method Not Allowed");
  }
  // Only the page itself is the setup step. Its script, styles, icon and
  // certificate are requests: they may come after the page's check of the
  // secure address was refused, and must not make the opening look later.
  const bool page = landingPath || p.empty() || p == "/";
  notePhone(r, page ? doctor::Step::setup : doctor::Step::request);
  serveStatic(r, w, "landing");
}

void App::handlePing(httpx::Request&, httpx::Response& w) {
  // A page loaded over plain HTTP has a different origin from the HTTPS port; without this header
  // its script could not read the reply.
  w.Header().Set("Access-Control-Allow-Origin", "*");
  wire::Json j = wire::Json::object();
  j["app"] = "Veltrano";
  j["version"] = Version;
  writeJSON(w, 200, j);
}

void App::handleLandingInfo(httpx::Request& r, httpx::Response& w) {
  // One copy serves the whole reply, so its fields agree even if the settings change meanwhile.
  // Without a Store the defaults are used.
  config::Config c = Store != nullptr ? Store->Get() : config::Config{};
  std::string host = HostPart(r.Host());
  if (host.empty()) host = r.Host();
  // The name set by the user comes first, then the computer's own, then a fixed text, so the page
  // always has something to show.
  std::string name = c.Settings.PCName;
  if (name.empty()) name = pcName();
  if (name.empty()) name = "This PC";
  wire::Json j = wire::Json::object();
  j["httpsPort"] = c.Settings.HTTPSPort;
  j["host"] = host;
  j["fingerprint"] = TLS != nullptr ? TLS->Fingerprint() : std::string();
  j["pcName"] = name;
  j["version"] = Version;
  j["httpControl"] = c.Settings.AllowHTTPControl;
  writeJSON(w, 200, j);
}

// Sends the certificate in binary DER form; handleCAPEM sends the PEM text form. The headers must
// be set before WriteHeader.
void App::handleCA(httpx::Request&, httpx::Response& w) {
  w.Header().Set("Content-Type", "application/x-x509-ca-cert");
  w.Header().Set("Content-Disposition", "attachment; filename=\"Veltrano-Local-CA.crt\"");
  w.WriteHeader(200);
  w.Write(TLS != nullptr ? TLS->CADER() : std::string());
}

void App::handleCAPEM(httpx::Request&, httpx::Response& w) {
  w.Header().Set("Content-Type", "application/x-pem-file");
  w.Header().Set("Content-Disposition", "attachment; filename=\"Veltrano-Local-CA.pem\"");
  w.WriteHeader(200);
  w.Write(TLS != nullptr ? TLS->CAPEM() : std::string());
}

}  // namespace veltrano::server
