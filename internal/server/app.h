// The server object: everything the web API needs, and the three request
// handlers that the application puts on its listeners.
//
//   PhoneHandler    the phone web app and its API (HTTPS on every served
//                   address), device-token authentication
//   AdminHandler    the PC's own settings page and the administrator API
//                   (plain HTTP on 127.0.0.1), administrator-key
//                   authentication, loopback peers and host names only
//   LandingHandler  the landing page and certificate download (plain HTTP
//                   on every served address); with allowHttpControl also the
//                   phone app
//
// The handlers themselves sit in handler groups (groups.h), each holding
// only what it uses and putting its own routes on the listeners (routes.h);
// this object keeps the guard, the authentication and the wiring, and the
// routes of what is not yet a group (commands, voice, live connections, the
// settings key's links, the web files).
//
// Every request first passes the guard: private peer, acceptable Host, same
// origin for changing methods, a 512 KiB body limit, the per-address API
// budget, and the security headers on every reply.
//
// The application sets the public fields, then calls Init once. The handler
// constructors may be called again at any time; all handlers share this
// object, so rate budgets, the pairing window and last-seen times survive.
// Requests are served on many threads at once: `mu_` guards the small shared
// state and is never held across calls into the store or the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/actions/engine.h"
#include "internal/auth/auth.h"
#include "internal/auth/keycodes.h"
#include "internal/auth/sessions.h"
#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/config/store.h"
#include "internal/doctor/journal.h"
#include "internal/httpx/http.h"
#include "internal/importer/library.h"
#include "internal/importer/sources.h"
#include "internal/netutil/netutil.h"
#include "internal/server/icondrawer.h"
#include "internal/server/live.h"
#include "internal/server/livestate.h"
#include "internal/server/router.h"
#include "internal/server/voicequeue.h"
#include "internal/speech/grammar.h"
#include "internal/speech/recognizer.h"
#include "internal/tlsutil/manager.h"
#include "internal/update/update.h"

namespace veltrano::server {

// Operating-system extras of the platform object.
class Extras {
 public:
  virtual ~Extras() = default;
  virtual Result<std::string> ExtractIconPNG(const std::string& path, int size) = 0;
  virtual Status OpenBrowser(const std::string& target) = 0;
};

// One web file: its bytes and, for a text file, a gzip copy of them (empty
// when there is none). Both must outlive the server object.
struct WebFile {
  std::string_view data;
  std::string_view gzip;
};

// A read-only tree of web files by their path ("icons/favicon.png").
using FileTree = std::map<std::string, WebFile, std::less<>>;

// The web files built into the program.
FileTree EmbeddedWeb();

enum class role { phone = 0, admin = 1 };

// Who is asking, attached by the authentication layers.
struct principal {
  server::role role = role::phone;
  std::string deviceID;
  std::string name;
};

// The refusal of a phone whose token matches no paired device.
inline constexpr std::string_view kNotPaired =
    "this phone is not paired (or was removed) \u2014 scan the QR code again";

class liveSession;
class Routes;
class connectionCheck;
class updates;
class deck;
class settingsPage;
class library;
class pairing;

// The attached principal, or the zero principal.
principal who(const httpx::Request& r);

// The reply of every run of an action (a button, a command, a library item).
// Every member but ok is left out of the JSON when empty, false or zero.
struct runResult {
  bool ok = false;
  std::string message;  // the run's label, or the question to confirm
  std::string error;
  bool needsConfirm = false;
  std::string pageId;  // a page to show instead of a run
  std::string screen;  // a screen of the phone's to show instead of a run ("touchpad")
  bool async = false;  // started in the background; its outcome is not reported
};
wire::Json ToJSON(const runResult& r);

// What execute answers: the reply and its HTTP status. A failure's
// result.error is its full reason; phoneText is the short sentence a phone
// shows instead, since the reason names programs, paths and packages that
// mean something only at the PC.
struct runReply {
  runResult result;
  int status = 200;
  std::string phoneText;
};

// The result as the asker sees it: phones get the short sentence, the
// settings page the full reason.
runResult shownTo(const principal& p, const runReply& rep);

// The short sentence for an action that failed with this status.
std::string phoneText(const actions::Action& a, int status, std::string_view reason = {});

class App {
 public:
  // Set by the application before Init. Pointers are not owned and must
  // outlive the handlers.
  config::Store* Store = nullptr;
  importer::Library* Lib = nullptr;
  actions::Engine* Engine = nullptr;
  std::shared_ptr<server::Extras> Extras;
  tlsutil::Manager* TLS = nullptr;
  std::shared_ptr<auth::Pairer> Pairer;
  // One-time codes that the settings page trades for a session (keylink.cpp);
  // made by Init when absent.
  std::shared_ptr<auth::KeyCodes> Codes;
  // The settings page's sessions; made by Init when absent.
  std::shared_ptr<auth::Sessions> Sessions;
  std::function<void(const std::string&)> Logf;  // one finished log line
  std::function<std::vector<std::string>(int)> LogTail;
  std::string Version;
  FileTree Web;
  std::string DataDir;
  std::string Arch;
  std::string OS;
  std::string LogDir;
  std::function<Status(const config::Settings&, const config::Settings&)> OnSettings;
  // Asked before a settings change (current, new) is stored: an error refuses
  // the change with its message, and nothing is stored or applied.
  std::function<Status(const config::Settings&, const config::Settings&)> TrySettings;
  std::function<std::vector<netutil::LANAddr>()> LANAddrs;
  std::function<std::string()> PCName;
  std::function<Status(const std::string&)> InstallUpdate;
  // What this PC lacks to install an update, in a sentence for the updates
  // tab ("" when nothing is missing).
  std::function<std::string()> InstallMissing;
  std::function<std::string()> DetectLaunchBox;
  // The importers of the library's sources by name ("startmenu", "steam",
  // "epic", "launchbox"); the import endpoint runs one import at a time.
  std::map<std::string, importer::Importer> Importers;
  std::string UpdateKind;
  std::function<bool()> Installed;
  std::function<std::map<std::string, wire::Json>()> Permissions;
  std::function<Status(const std::string&)> OpenPermission;
  std::function<Status(const std::string&)> ReloadLaunchBox;
  std::function<Time()> Now;
  bool AllowAnyUpdateHost = false;
  // Fetches the manifest and downloads update files.
  update::Checker Updater;
  // Where update files are downloaded; update::DownloadFolder() when empty.
  std::string UpdateDir;
  // How long one icon may take to draw before it counts as failed. The
  // platform's drawing in a child process has its own, shorter limit; this
  // one also holds where the extraction runs in the program itself.
  std::chrono::milliseconds IconDrawLimit{std::chrono::seconds(15)};

  // What phones did, for the connection check; the handlers note each step.
  // Made by Init when absent.
  std::shared_ptr<doctor::Journal> Phones;
  // Recognises spoken commands on this PC; optional (without it the voice
  // endpoint answers that voice on the PC is not available).
  std::shared_ptr<speech::Recognizer> Speech;
  // Where the library's names get their pronunciations for the voice's
  // index of them (the dictionary, espeak-ng); empty DictPath: no index,
  // and the grammar holds the library within its budget.
  speech::Options SpeechOptions;

  // The connection check's report (doctor::Doctor::Report); optional.
  std::function<wire::Json()> Connection;
  // Asks for elevation once and lets the program in through the firewall on
  // private networks, and with makePrivate sets the served networks to
  // Private; optional (Windows only).
  std::function<Status(bool makePrivate)> FixFirewall;

  // Drives the PC's pointer for the phones' live connections (live.h);
  // optional: without it they type and press keys only.
  std::shared_ptr<server::Pointer> Pointer;
  // What the PC plays and its master volume, told to phones live and
  // driven from their media strip; optional (without, the strip shows
  // plain buttons and no level).
  std::shared_ptr<platform::MediaPlayers> Players;
  std::shared_ptr<platform::Mixer> Mixer;

  // Fills in defaults and the rate limits, and prepares the reply for every
  // web file. Called once after assembly.
  void Init();
  App();
  // Closes the phones' live connections and waits a moment for them to go.
  ~App();

  httpx::Handler PhoneHandler();
  httpx::Handler AdminHandler();
  httpx::Handler LandingHandler(httpx::Handler phone);

  // Whose share of a listener's body room a request takes
  // (httpx::Options::owner): the id of the paired device whose token it
  // carries, or empty (its address's share). Answers from memory.
  std::string BodyOwner(const httpx::Request& r);

  // Whether the handlers above answer a request from memory without ever
  // waiting (pages, scripts, pictures, the certificate: GET and HEAD outside
  // /api/; the revision that phones poll, unless this request is the one
  // that records when its phone was last seen), so that a listener may
  // answer it on its network thread.
  bool Quick(const httpx::Request& r);

  // Whether the request carries credentials that some router accepts: a
  // paired device's token or the settings key. Requests without get only a
  // small body (httpx::Options::credentials). Answers from memory.
  bool Credentials(const httpx::Request& r);
  // Whether the request carries what the settings router accepts: a live
  // session of the settings page ("X-Veltrano-Session") or the
  // administrator key ("X-Veltrano-Admin", as a second copy of the program
  // presents it). The settings listener's credentials: such requests count
  // against neither its per-address request budget nor its connection cap.
  // Answers from memory.
  bool AdminCredentials(const httpx::Request& r);

  // A message for the PC's user (a set-aside config.json, keys that cannot
  // reach the session): the next state reply to the settings page carries
  // it as "notice", and no later one. Messages set before that reply go
  // together, one per line.
  void SetNotice(std::string text);

  // Fetches the update manifest and keeps the outcome for the settings page:
  // a failure keeps the last manifest and records the error.
  Result<update::Manifest> CheckUpdate(const Context& ctx);

  // When a pairing QR code was first offered for the open window, or none
  // when no window is open or it offered no address.
  std::optional<Time> QRSince();

  // Records a device's use at most once every 5 minutes.
  void touch(const std::string& deviceID, const std::string& remoteAddr);
  // Whether a request with this bearer token would record its phone as seen
  // (a write of the configuration) when it arrives now.
  bool touchDue(const httpx::Request& r);

  // Runs an action that a web request asked for (run.cpp): the one road from
  // the API to the engine, shared by buttons, commands and library items.
  runReply execute(bool confirmed, const std::string& label, actions::Action action);
  // Remembers the library game started last (id with or without "lib:").
  void setLastGame(const std::string& id);

 private:
  using Middleware = std::function<httpx::Handler(httpx::Handler)>;

  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (Logf) Logf(fmt::format(f, std::forward<Args>(args)...));
  }
  Time now() const { return Now ? Now() : veltrano::Now(); }
  std::string pcName() const;

  httpx::Handler guard(httpx::Handler next, bool loopbackRule);
  // Takes an API request's share of its listener's budget; false when
  // there is none left.
  bool withinBudget(const httpx::Request& r, bool settingsListener);
  void sharedRoutes(Router& r, const Middleware& authn);
  // The handler groups, made by Init, and their routes on one listener.
  void makeGroups();
  void groupRoutes(Routes& rt);
  std::unique_ptr<connectionCheck> doctor_;
  std::unique_ptr<updates> updates_;
  std::unique_ptr<deck> deck_;
  std::unique_ptr<settingsPage> settings_;
  std::unique_ptr<library> library_;
  std::unique_ptr<pairing> pairing_;
  httpx::Handler phoneAuth(httpx::Handler next);
  httpx::Handler adminAuth(httpx::Handler next);

  // The web files (static.cpp).
  void prepareStatic();
  void serveStatic(httpx::Request& r, httpx::Response& w, std::string_view role);
  void landingDispatch(httpx::Request& r, httpx::Response& w, const httpx::Handler& phone);
  void handlePing(httpx::Request& r, httpx::Response& w);
  void handleLandingInfo(httpx::Request& r, httpx::Response& w);
  void handleCA(httpx::Request& r, httpx::Response& w);
  void handleCAPEM(httpx::Request& r, httpx::Response& w);


  // One-time codes for the administrator key (keylink.cpp).
  void handleKeyTrade(httpx::Request& r, httpx::Response& w);
  void handleKeyCode(httpx::Request& r, httpx::Response& w);
  void handleKeyProof(httpx::Request& r, httpx::Response& w);


  // Commands and search (command.cpp).
  void handleCommand(httpx::Request& r, httpx::Response& w);
  void handleSearch(httpx::Request& r, httpx::Response& w);
  // A reply made away from its request: its status and JSON body.
  struct jsonReply {
    int status = 200;
    wire::Json body;
  };
  // Runs a sentence as a typed command and gives the command reply; the
  // text is trimmed and within the command's length. A sentence `spoken`
  // (heard on this PC) whose action asks when spoken, and that the request
  // did not confirm, is not run: the reply asks whether it was meant.
  jsonReply runCommand(const principal& asker, const std::string& text,
                       const std::string& profileId, bool confirm, bool spoken = false);

  // Spoken commands recognised on this PC (voice.cpp): the handler hands
  // the recording to the voice queue and defers its reply.
  void handleVoice(httpx::Request& r, httpx::Response& w);
  // What one recording was heard as, and the reply: run, ask, or not caught.
  jsonReply hear(const principal& asker, const std::string& profileId,
                 const std::vector<std::int16_t>& samples);
  // The deck or the library changed: the grammar of the profiles that voice
  // was used with lately is built again in the background, and a recognizer
  // in use takes it (pronouncing its new words) before the next request.
  void voiceChanged();
  void prepareVoice(const std::string& profileId);
  voiceQueue& voiceJobs();
  // The grammar for this deck and the library, kept between requests: at
  // 100,000 library items gathering the names takes longer than hearing
  // the sentence.
  std::shared_ptr<const speech::Grammar> voiceGrammar(const speech::Vocabulary& deck,
                                                      const std::string& lastGame);
  std::mutex voiceMu_;           // guards the five below and voiceJobs_
  std::vector<std::string> voiceProfiles_;  // the profiles voice was used with, latest first
  std::string voiceLibKey_;      // the library's generation and the game launched last
  speech::Vocabulary voiceLib_;  // the library's part of the vocabulary for that key
  std::string voiceKey_;         // voiceLibKey_ and the deck's part
  std::shared_ptr<const speech::Grammar> voiceGrammar_;
  // The phonetic index of every library name, built off the requests when
  // the library changes (voiceIndexer_); until it is ready for the
  // library's generation, the grammar holds the library within its budget.
  struct voiceIndex {
    std::mutex mu;  // guards the four below
    std::uint64_t generation = 0;
    std::shared_ptr<const speech::NameIndex> index;  // for that generation
    std::vector<std::string> platforms;              // the library's, then
    bool building = false;
  };
  // The index for the library as it is now, or null (one is then started).
  std::shared_ptr<const speech::NameIndex> voiceNameIndex(std::vector<std::string>& platforms);
  std::shared_ptr<voiceIndex> voiceIndex_ = std::make_shared<voiceIndex>();

  // The phones' live connections (live_session.cpp).
  friend class liveSession;
  void handleLive(httpx::Request& r, httpx::Response& w);
  // Closes every live connection that may no longer go on: its device
  // removed, the PC paused, phone input turned off, no token in time.
  void liveSweep();
  void liveReleased(std::uint64_t id);
  // The current track's cover picture, for paired phones (GET /api/cover).
  void handleCover(httpx::Request& r, httpx::Response& w);

  // Notes a phone's step for the connection check (doctor.cpp).
  void notePhone(const httpx::Request& r, doctor::Step step);

  // Background runs still going; shared with their threads, which may outlive
  // a request and (in tests) this object.
  struct backgroundRuns {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<backgroundRuns> bg_ = std::make_shared<backgroundRuns>();

  auth::Limiter apiLimit_{15, 60};
  auth::Limiter pairLimit_{0.2, 5};
  // The settings listener's budget for API requests without its
  // credentials, apart from apiLimit_: another account of the PC can spend
  // it, never the owner's share.
  auth::Limiter adminAnonLimit_{2, 20};

  std::mutex mu_;  // guards lastSeen_
  std::map<std::string, Time> lastSeen_;

  // Every web file's reply for each listener role, made by Init and read-only
  // after (static.cpp).
  struct staticSite;
  std::shared_ptr<const staticSite> site_;

 public:
  // The budgets are visible so that tests can steer their clocks.
  auth::Limiter& apiLimit() { return apiLimit_; }
  auth::Limiter& pairLimit() { return pairLimit_; }
  auth::Limiter& adminAnonLimit() { return adminAnonLimit_; }
  // Waits until no background run (macro, LaunchBox game) is left; false
  // on timeout.
  bool WaitBackgroundRuns(std::chrono::milliseconds timeout);
  // Recordings waiting for a voice worker (for tests).
  std::size_t VoiceWaiting() { return voiceJobs().Waiting(); }

 private:
  // The live connections by their number, and the hub that applies their
  // input (made by Init; stopped before the registry goes).
  std::mutex liveMu_;
  std::condition_variable liveCv_;
  std::map<std::uint64_t, std::weak_ptr<liveSession>> live_;
  std::uint64_t liveNext_ = 0;
  std::shared_ptr<liveHub> liveHub_;
  // Cover pictures by their tag, the newest last; a few only.
  std::mutex coverMu_;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> covers_;

 public:
  // The hub of the live connections (for tests).
  liveHub* Live() { return liveHub_.get(); }
  // What the live connections are told (for tests).
  stateHub* LiveState() { return stateHub_.get(); }

 private:
  // Made by Init; stopped first of the live parts, since its thread reaches
  // the connections' registry.
  std::unique_ptr<stateHub> stateHub_;

 private:
  // Builds the voice's index of the library's names; joined before the
  // members it reads are gone.
  std::jthread voiceIndexer_;
  // Recognitions and grammar builds off the request threads; made under
  // voiceMu_ at the first use. After the drawer, so that it stops first:
  // its jobs use everything above.
  std::unique_ptr<voiceQueue> voiceJobs_;
};

// ---- The JSON reply envelope (request bodies: body.h) ----

// Compact JSON with a line feed, Content-Type JSON and Cache-Control
// "no-store".
void writeJSON(httpx::Response& w, int status, const wire::Json& value);
// The same, gzip-compressed when the body is large and the request accepts
// gzip. For replies that carry no secret: a compressed length can leak one.
void writeJSON(httpx::Response& w, int status, const wire::Json& value, const httpx::Request& r);
// Whether the request's Accept-Encoding lets the reply be gzip.
bool acceptsGzip(const httpx::Headers& h);
// {"error": message, "ok": false}
void writeErr(httpx::Response& w, int status, std::string_view message);
// The status of a change the store did not take: 403 when the configuration
// is read-only (a newer version's file), else `otherwise`.
int saveFailure(const Error& e, int otherwise);

// The security headers present on every reply.
void securityHeaders(httpx::Headers& h);
// The origin names the Host, whatever its scheme.
bool sameOrigin(std::string_view origin, std::string_view host);
// The origin is exactly the scheme's origin of the Host (letter case aside).
bool sameOrigin(std::string_view origin, std::string_view scheme, std::string_view host);

// True when path names an existing file, not a folder.
bool fileExists(const std::string& path);

inline constexpr std::size_t kMaxBody = 524288;

}  // namespace veltrano::server
