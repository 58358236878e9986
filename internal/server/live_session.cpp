// The phones' live connections: a WebSocket at GET /api/live on the phone
// listener, behind the same guard as every phone route.
//
// The device token comes in the upgrade's Authorization header or in the
// first message, never in the address. Messages are small JSON objects
// whose "t" names their kind (one row of kKinds each):
//
//   {"t":"auth","token":"…"}                  first, unless the header had it
//   {"t":"move","dx":3,"dy":-2}               pixels, summed with moves not yet applied
//   {"t":"button","b":"left","down":true}     "left", "right" or "middle"
//   {"t":"click","b":"right"}
//   {"t":"scroll","dx":0,"dy":-60}            1/120 notches, fractions kept; dy > 0 up
//   {"t":"text","s":"é"}                      typed as characters
//   {"t":"key","k":"Escape","mods":["ctrl"]}  a key with held modifiers
//   {"t":"ping"}                              answered {"t":"pong"}
//   {"t":"player","id":"…","do":"playPause"}  "play", "pause", "playPause", "next",
//                                             "previous" or "stop"; id "" the latest
//   {"t":"seek","id":"…","ms":61000}          to a position of the player's track
//   {"t":"level","percent":40}                the master volume
//   {"t":"mute","on":true}
//
// The PC answers "auth" with {"t":"ready"}, then sends what the phone
// shows of it and every change (livestate.h). A malformed, oversized or
// unknown message closes the connection, with the reason in the log and in
// the close frame; nothing of it is applied. Silence while a button is held
// releases it after a second, so a phone mid-drag sends pings while the
// finger rests.
//
// The connection stays up while the PC is paused or phone input is off, so
// that the phone hears of it and of what changes: input that is not
// allowed then is dropped and answered {"t":"refused","error":"…"}. A
// removed device's connection closes at once.
#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "internal/actions/combo.h"
#include "internal/base/quote.h"
#include "internal/httpx/websocket.h"
#include "internal/server/app.h"
#include "internal/server/groups.h"

namespace veltrano::server {

namespace {

using Clock = std::chrono::steady_clock;
using wire::Json;

constexpr std::string_view kPaused = "Veltrano is paused on the PC";
constexpr std::string_view kInputOff =
    "the touchpad and keyboard are turned off in Veltrano settings on your PC";
// A phone has this long after the upgrade to present its token.
constexpr auto kAuthTime = std::chrono::seconds(5);
// Live connections one device may have open; a newer one closes the oldest
// (a phone that woke up comes back before its old connection is known dead).
constexpr std::size_t kPerDevice = 2;
// Messages a connection may send: a steady rate and a burst.
constexpr double kRate = 400;
constexpr double kBurst = 800;
// The longest text of one message, in bytes (the message limit holds it).
constexpr std::size_t kMaxMessage = 4096;

struct refusal {
  int status = 0;  // 0: none
  std::string_view message;
};

// Why a device's live connection may not (or no longer) go on.
refusal refusalFor(const config::Config& c, const std::string& deviceID) {
  const bool paired = std::any_of(c.Devices.begin(), c.Devices.end(),
                                  [&](const config::Device& d) { return d.ID == deviceID; });
  if (!paired) return {401, kNotPaired};
  return {};
}

// Why a message of this kind is not taken now ("" when it is).
std::string_view refusedNow(const config::Config& c, bool input) {
  if (c.Settings.Paused) return kPaused;
  if (input && !c.Settings.AllowPhoneInput) return kInputOff;
  return {};
}

}  // namespace

std::string_view InputRefusal(const config::Settings& s) {
  if (s.Paused) return kPaused;
  if (!s.AllowPhoneInput) return kInputOff;
  return {};
}

namespace {

constexpr std::string_view kNoPlaying =
    "showing what\u2019s playing is turned off in Veltrano settings on your PC";

Result<PointerButton> buttonOf(const Json& m) {
  const Json* b = m.contains("b") ? &m["b"] : nullptr;
  if (b == nullptr || !b->is_string()) return Errorf("button: missing \"b\"");
  const auto& s = b->get_ref<const std::string&>();
  if (s == "left") return PointerButton::left;
  if (s == "right") return PointerButton::right;
  if (s == "middle") return PointerButton::middle;
  return Errorf("button: unknown button {}", Quote(s));
}

Result<double> numberOf(const Json& m, const char* key, std::string_view kind) {
  if (!m.contains(key)) return 0.0;
  const Json& v = m[key];
  if (!v.is_number()) return Errorf("{}: \"{}\" is not a number", kind, key);
  const double d = v.get<double>();
  if (!std::isfinite(d)) return Errorf("{}: \"{}\" is not a number", kind, key);
  return d;
}

Result<std::string> textOf(const Json& m, const char* key, std::string_view kind) {
  if (!m.contains(key) || !m[key].is_string()) return Errorf("{}: missing \"{}\"", kind, key);
  return m[key].get<std::string>();
}

}  // namespace

class liveSession final : public httpx::WebSocketSession,
                          public std::enable_shared_from_this<liveSession> {
 public:
  liveSession(App& app, std::uint64_t id, std::string remote)
      : app_(app), id_(id), remote_(std::move(remote)), opened_(Clock::now()) {}

  Limits limits() const override {
    Limits l;
    l.max_message = kMaxMessage;
    // An idle phone pings every 30 s (app/live.js), which keeps the
    // transport's own pings away: an idle connection costs one small
    // exchange per 30 s. A phone gone without a word is cut after 80 s.
    l.keep_alive = std::chrono::seconds(40);
    l.max_queue = 32;
    return l;
  }

  // The device the upgrade's header named, if it did.
  void Authenticated(std::string deviceID, std::string name) {
    std::lock_guard lk(mu_);
    deviceID_ = std::move(deviceID);
    name_ = std::move(name);
  }

  void OnOpen(std::shared_ptr<httpx::WebSocket> ws) override {
    {
      std::lock_guard lk(mu_);
      ws_ = std::move(ws);
    }
    if (!device().empty()) ready();
  }

  Status OnMessage(std::string_view text) override {
    if (!take()) return Errorf("too many messages");
    auto parsed = wire::Parse(text);
    if (!parsed.ok() || !parsed->is_object() || !parsed->contains("t") ||
        !(*parsed)["t"].is_string())
      return Errorf("malformed message");
    const Json& m = *parsed;
    const auto& t = m["t"].get_ref<const std::string&>();
    if (device().empty()) {
      if (t != "auth") return Errorf("the first message must carry the device token");
      return authenticate(m);
    }
    const kindRow* row = find(t);
    if (row == nullptr) return Errorf("unknown message type {}", Quote(t));
    if (row->needs != gate::none) {
      const auto c = app_.Store->Snapshot();
      std::string_view why = refusedNow(*c, row->needs == gate::input);
      if (why.empty() && row->needs == gate::media && !c->Settings.ShowNowPlaying) why = kNoPlaying;
      if (!why.empty()) {
        app_.liveHub_->Heard(id_);
        refused(why);
        return OK();
      }
    }
    return row->take(*this, m);
  }

  void OnClose(std::string_view reason) override {
    std::shared_ptr<httpx::WebSocket> ws;
    {
      std::lock_guard lk(mu_);
      ws = std::move(ws_);
    }
    if (app_.liveHub_) app_.liveHub_->Left(id_);
    if (app_.stateHub_) app_.stateHub_->Leave(id_);
    app_.logf("live connection {} from {} closed: {}", id_, remote_, reason);
    {
      std::lock_guard lk(app_.liveMu_);
      app_.live_.erase(id_);
    }
    app_.liveCv_.notify_all();
  }

  void Close(std::string_view reason, bool policy) {
    std::shared_ptr<httpx::WebSocket> ws;
    {
      std::lock_guard lk(mu_);
      ws = ws_;
    }
    if (ws) ws->Close(std::string(reason), policy);
  }

  std::string device() {
    std::lock_guard lk(mu_);
    return deviceID_;
  }
  Clock::time_point opened() const { return opened_; }
  std::uint64_t id() const { return id_; }

  // The PC let go of this phone's buttons for its silence: a phone that
  // still shows a drag (its link came back before it noticed) drops it.
  void Released() { send(R"({"t":"released"})"); }

 private:
  // What a kind of message needs of the PC's settings: nothing, that it is
  // not paused (the volume), that it is not paused and shows what plays
  // (players), or that phone input is allowed too (pointer and keys).
  enum class gate { none, control, media, input };
  struct kindRow {
    std::string_view type;
    gate needs;
    Status (*take)(liveSession&, const Json&);
  };
  static const kindRow* find(std::string_view t);

  static Status takeMove(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(double dx, numberOf(m, "dx", "move"));
    VT_ASSIGN_OR_RETURN(double dy, numberOf(m, "dy", "move"));
    dx = std::clamp(dx, -double(liveHub::kMaxMove), double(liveHub::kMaxMove));
    dy = std::clamp(dy, -double(liveHub::kMaxMove), double(liveHub::kMaxMove));
    s.hub().Move(s.id_, static_cast<int>(std::lround(dx)), static_cast<int>(std::lround(dy)));
    return OK();
  }
  static Status takeButton(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(PointerButton b, buttonOf(m));
    if (!m.contains("down") || !m["down"].is_boolean()) return Errorf("button: missing \"down\"");
    s.hub().Button(s.id_, b, m["down"].get<bool>());
    return OK();
  }
  static Status takeClick(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(PointerButton b, buttonOf(m));
    s.hub().Click(s.id_, b);
    return OK();
  }
  static Status takeScroll(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(double dx, numberOf(m, "dx", "scroll"));
    VT_ASSIGN_OR_RETURN(double dy, numberOf(m, "dy", "scroll"));
    s.hub().Scroll(s.id_, dx, dy);
    return OK();
  }
  static Status takeText(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(std::string text, textOf(m, "s", "text"));
    if (text.empty()) return OK();
    s.hub().Type(s.id_, std::move(text));
    return OK();
  }
  static Status takeKey(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(std::string key, textOf(m, "k", "key"));
    std::string combo;
    if (m.contains("mods")) {
      if (!m["mods"].is_array()) return Errorf("key: \"mods\" is not a list");
      for (const Json& mod : m["mods"]) {
        if (!mod.is_string()) return Errorf("key: \"mods\" is not a list of names");
        combo += mod.get<std::string>() + "+";
      }
    }
    combo += key;
    // Checked here, so that a key the PC does not know closes this
    // connection instead of failing quietly on the hub's thread.
    if (auto c = actions::ParseCombo(combo); !c.ok())
      return Errorf("key {}: {}", Quote(combo), c.error().message());
    s.hub().Keys(s.id_, std::move(combo));
    return OK();
  }
  static Status takePing(liveSession& s, const Json&) {
    s.hub().Heard(s.id_);
    s.send(R"({"t":"pong"})");
    return OK();
  }

  static Status takePlayer(liveSession& s, const Json& m) {
    using platform::MediaCommand;
    static const std::pair<std::string_view, MediaCommand> kCommands[] = {
        {"play", MediaCommand::play},         {"pause", MediaCommand::pause},
        {"playPause", MediaCommand::playPause}, {"next", MediaCommand::next},
        {"previous", MediaCommand::previous}, {"stop", MediaCommand::stop},
    };
    VT_ASSIGN_OR_RETURN(std::string id, textOf(m, "id", "player"));
    VT_ASSIGN_OR_RETURN(std::string what, textOf(m, "do", "player"));
    const auto* c = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&](const auto& e) { return e.first == what; });
    if (c == std::end(kCommands)) return Errorf("player: unknown command {}", Quote(what));
    s.later([id = std::move(id), command = c->second](liveSession& self, App& app) {
      if (!app.Players) return self.refused("there is no media player on this PC");
      if (Status st = app.Players->Control(id, command); !st.ok()) {
        app.logf("live: player control: {}", st.error().message());
        self.refused("Couldn\u2019t control the player on the PC.");
      }
    });
    return OK();
  }
  static Status takeSeek(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(std::string id, textOf(m, "id", "seek"));
    VT_ASSIGN_OR_RETURN(double ms, numberOf(m, "ms", "seek"));
    // Ten days: longer than any track, and far inside the microseconds' range.
    const auto us = static_cast<std::int64_t>(std::clamp(ms, 0.0, 864e6)) * 1000;
    s.later([id = std::move(id), us](liveSession& self, App& app) {
      if (!app.Players) return self.refused("there is no media player on this PC");
      if (Status st = app.Players->Seek(id, us); !st.ok()) {
        app.logf("live: seek: {}", st.error().message());
        self.refused("Couldn\u2019t move to that point on the PC.");
      }
    });
    return OK();
  }
  static Status takeLevel(liveSession& s, const Json& m) {
    VT_ASSIGN_OR_RETURN(double percent, numberOf(m, "percent", "level"));
    const int level = static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0)));
    s.later([level](liveSession& self, App& app) {
      if (!app.Mixer) return self.refused("Couldn\u2019t change the volume on the PC.");
      if (Status st = app.Mixer->Set(level); !st.ok()) {
        app.logf("live: volume: {}", st.error().message());
        self.refused("Couldn\u2019t change the volume on the PC.");
      }
    });
    return OK();
  }
  static Status takeMute(liveSession& s, const Json& m) {
    if (!m.contains("on") || !m["on"].is_boolean()) return Errorf("mute: missing \"on\"");
    const bool on = m["on"].get<bool>();
    s.later([on](liveSession& self, App& app) {
      if (!app.Mixer) return self.refused("Couldn\u2019t change the volume on the PC.");
      if (Status st = app.Mixer->SetMuted(on); !st.ok()) {
        app.logf("live: mute: {}", st.error().message());
        self.refused("Couldn\u2019t change the volume on the PC.");
      }
    });
    return OK();
  }

  liveHub& hub() { return *app_.liveHub_; }

  // Runs slow work (a bus call) on the state hub's thread, never on the
  // network thread that reads this connection.
  template <typename F>
  void later(F f) {
    if (!app_.stateHub_) return refused("live control is not available");
    app_.stateHub_->Do([self = shared_from_this(), f = std::move(f)] { f(*self, self->app_); });
  }

  void refused(std::string_view why) {
    Json j = Json::object();
    j["t"] = "refused";
    j["error"] = why;
    send(wire::Encode(j), "refused");
  }

  void send(std::string text, std::string key = {}) {
    std::shared_ptr<httpx::WebSocket> ws;
    {
      std::lock_guard lk(mu_);
      ws = ws_;
    }
    if (ws) ws->Send(std::move(text), std::move(key));
  }

  // Registers the connection under its device, closing the device's oldest
  // past the cap, and tells the phone it may go on.
  void ready() {
    const std::string dev = device();
    std::vector<std::shared_ptr<liveSession>> same;
    {
      std::lock_guard lk(app_.liveMu_);
      for (auto& [id, w] : app_.live_) {
        if (id == id_) continue;
        if (auto s = w.lock(); s && s->device() == dev) same.push_back(std::move(s));
      }
    }
    while (same.size() >= kPerDevice) {
      same.front()->Close("replaced by a newer connection of this phone", false);
      same.erase(same.begin());
    }
    app_.logf("live connection {} from {} for device {}", id_, remote_, dev);
    if (!app_.stateHub_) return send(R"({"t":"ready"})");
    std::weak_ptr<liveSession> weak = weak_from_this();
    app_.stateHub_->Join(
        id_,
        [weak](const std::string& key, const std::string& text) {
          if (auto self = weak.lock()) self->send(text, key);
        },
        R"({"t":"ready"})");
  }

  Status authenticate(const Json& m) {
    VT_ASSIGN_OR_RETURN(std::string token, textOf(m, "token", "auth"));
    const auto c = app_.Store->Snapshot();
    const int i = auth::FindDevice(c->Devices, token);
    if (i < 0) return Errorf("{}", kNotPaired);
    const config::Device& d = c->Devices[static_cast<std::size_t>(i)];
    if (auto why = refusalFor(*c, d.ID); why.status != 0) return Errorf("{}", why.message);
    // Not recorded as a use here: that may write config.json, and this is
    // the network thread. The phone's own requests record it.
    Authenticated(d.ID, d.Name);
    ready();
    return OK();
  }

  // One message's share of the connection's budget.
  bool take() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - budgetAt_).count();
    budgetAt_ = now;
    tokens_ = std::min(kBurst, tokens_ + elapsed * kRate);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  App& app_;
  const std::uint64_t id_;
  const std::string remote_;
  const Clock::time_point opened_;
  // Read and written on the connection's thread only.
  double tokens_ = kBurst;
  Clock::time_point budgetAt_ = Clock::now();

  std::mutex mu_;  // guards the three below
  std::shared_ptr<httpx::WebSocket> ws_;
  std::string deviceID_;
  std::string name_;
};

const liveSession::kindRow* liveSession::find(std::string_view t) {
  static constexpr kindRow kKinds[] = {
      {"move", gate::input, &liveSession::takeMove},
      {"button", gate::input, &liveSession::takeButton},
      {"click", gate::input, &liveSession::takeClick},
      {"scroll", gate::input, &liveSession::takeScroll},
      {"text", gate::input, &liveSession::takeText},
      {"key", gate::input, &liveSession::takeKey},
      {"ping", gate::none, &liveSession::takePing},
      {"player", gate::media, &liveSession::takePlayer},
      {"seek", gate::media, &liveSession::takeSeek},
      {"level", gate::control, &liveSession::takeLevel},
      {"mute", gate::control, &liveSession::takeMute},
  };
  for (const auto& k : kKinds)
    if (k.type == t) return &k;
  return nullptr;
}

void App::handleLive(httpx::Request& r, httpx::Response& w) {
  // A browser sends its page's origin with every WebSocket, and no other
  // site's page may drive this PC's pointer through the phone's cookies-free
  // but reachable listener.
  if (const std::string origin = r.Header().Get("Origin");
      !origin.empty() && !sameOrigin(origin, r.Host()))
    return writeErr(w, 403, "cross-site request blocked");
  const auto c = Store->Snapshot();
  std::string deviceID, name;
  if (r.Header().Has("Authorization")) {
    auto token = auth::BearerToken(r.Header().Get("Authorization"));
    if (!token.ok()) return writeErr(w, 401, kNotPaired);
    const int i = auth::FindDevice(c->Devices, *token);
    if (i < 0) return writeErr(w, 401, kNotPaired);
    deviceID = c->Devices[static_cast<std::size_t>(i)].ID;
    name = c->Devices[static_cast<std::size_t>(i)].Name;
    touch(deviceID, r.RemoteAddr());
  }
  if (!liveHub_) return writeErr(w, 503, "live input is not available");
  std::shared_ptr<liveSession> s;
  {
    std::lock_guard lk(liveMu_);
    s = std::make_shared<liveSession>(*this, ++liveNext_, r.RemoteAddr());
    live_.emplace(liveNext_, s);
  }
  if (!deviceID.empty()) s->Authenticated(deviceID, name);
  else if (stateHub_) stateHub_->SweepAt(Clock::now() + kAuthTime + std::chrono::milliseconds(50));
  w.AcceptWebSocket(std::move(s));
}

void App::liveReleased(std::uint64_t id) {
  std::shared_ptr<liveSession> s;
  {
    std::lock_guard lk(liveMu_);
    if (auto it = live_.find(id); it != live_.end()) s = it->second.lock();
  }
  if (s) s->Released();
}

void App::liveSweep() {
  std::vector<std::shared_ptr<liveSession>> open;
  {
    std::lock_guard lk(liveMu_);
    for (auto& [_, w] : live_)
      if (auto s = w.lock()) open.push_back(std::move(s));
  }
  {
    std::lock_guard lk(liveMu_);
    std::erase_if(live_, [](const auto& e) { return e.second.expired(); });
  }
  if (open.empty()) return;
  const auto c = Store->Snapshot();
  const auto now = Clock::now();
  for (auto& s : open) {
    const std::string dev = s->device();
    if (dev.empty()) {
      if (now - s->opened() > kAuthTime) s->Close("no device token in time", true);
      continue;
    }
    if (auto why = refusalFor(*c, dev); why.status != 0) s->Close(why.message, true);
    // Nothing stays held on a PC that was paused or closed to phone input.
    else if (!refusedNow(*c, true).empty() && liveHub_) liveHub_->Left(s->id());
  }
}

App::~App() {
  std::vector<std::shared_ptr<liveSession>> open;
  {
    std::lock_guard lk(liveMu_);
    for (auto& [_, w] : live_)
      if (auto s = w.lock()) open.push_back(std::move(s));
  }
  for (auto& s : open) s->Close("the PC is shutting down", false);
  open.clear();
  std::unique_lock lk(liveMu_);
  // Sessions whose upgrade never happened are gone without a close.
  std::erase_if(live_, [](const auto& e) { return e.second.expired(); });
  liveCv_.wait_for(lk, std::chrono::seconds(2), [&] { return live_.empty(); });
}

}  // namespace veltrano::server
