// MPRIS players over GLib's D-Bus client (mpris_linux.h). Everything a player
// sends is outside input: values of the wrong type are ignored, texts made
// valid and cut, numbers checked, dictionaries read only so far. The loop's
// thread owns the connection's signals and every change to the players;
// other threads read the players under the lock and call the players over
// the same (thread-safe) connection.
#include "internal/platform/media/mpris_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/utf8.h"
#include "internal/platform/desktop/gio_linux.h"
#include "internal/platform/media/cover_linux.h"
#include "internal/platform/media/coverchild_linux.h"

namespace veltrano::platform {

namespace {

using clock = std::chrono::steady_clock;

// The trailing dot matters: the bare root name passes the bus's namespace match on kRoot but not
// starts_with(kPrefix), so it is never taken for a player.
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerIface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kBus = "org.freedesktop.DBus";
// How long a player may take to answer.
constexpr int kCallMs = 3000;
// How soon an absent or lost bus is looked for again.
constexpr guint kRetryMs = 3000;
// Entries of a metadata or property dictionary looked at; real players send
// a dozen or two.
constexpr std::size_t kMaxEntries = 256;
constexpr std::size_t kMaxArtists = 32;
// Longer than any track (about eleven days), in microseconds.
constexpr std::int64_t kMaxMicros = 1'000'000'000'000;
// A longer URL is left out whole rather than cut, since a shortened one would point somewhere
// else.
constexpr std::size_t kMaxURL = 8192;
constexpr std::size_t kMaxArtURL = (4u << 20) + 64;

// Only called once the library has loaded.
const gioLib& Gio() { return *LoadGio(); }

// Frees the error, so the caller's pointer is dead afterwards; the message is copied first for
// that reason.
std::string take(GError* err) {
  if (err == nullptr) return "unknown error";
  std::string text = err->message != nullptr ? err->message : "unknown error";
  Gio().g_error_free(err);
  return text;
}

// ---- Reading what players send ----

// A text as it may be shown: valid UTF-8 without controls, at most kMaxText
// bytes, cut between characters.
std::string cleanText(std::string_view s) {
  // Bounds the work before cleaning, so a huge text costs no more than four times what can be
  // kept.
  s = s.substr(0, std::min(s.size(), MediaPlayers::kMaxText * 4));
  std::string out = utf8::CleanName(s);
  if (out.size() > MediaPlayers::kMaxText) {
    // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at
    // kMaxText - 1, the cut moves back by one and the whole character is dropped instead of
    // leaving a broken half.
    std::size_t cut = MediaPlayers::kMaxText;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool typeIs(GVariant* v, const char* type) {
  return v != nullptr && std::strcmp(Gio().g_variant_get_type_string(v), type) == 0;
}

// The view points into the variant's own memory, so callers copy or clean the text before they
// unref the variant. Null or another type gives nullopt.
std::optional<std::string_view> asString(GVariant* v) {
  if (!typeIs(v, "s") && !typeIs(v, "o")) return std::nullopt;
  gsize n = 0;
  const gchar* s = Gio().g_variant_get_string(v, &n);
  return std::string_view(s, n);
}

// Tells two failures apart: nullopt for something that is no number, which callers ignore, and -1
// for an unsigned or floating value out of range. Signed values pass through unchecked, which is
// why callers run the result through micros().
std::optional<std::int64_t> asInt(GVariant* v) {
  const gioLib& g = Gio();
  if (typeIs(v, "x")) return g.g_variant_get_int64(v);
  if (typeIs(v, "i")) return g.g_variant_get_int32(v);
  if (typeIs(v, "u")) return g.g_variant_get_uint32(v);
  if (typeIs(v, "t")) {
    const guint64 u = g.g_variant_get_uint64(v);
    return u > static_cast<guint64>(kMaxMicros) ? std::int64_t{-1} : static_cast<std::int64_t>(u);
  }
  if (typeIs(v, "d")) {
    const double d = g.g_variant_get_double(v);
    // Checked before the cast, because converting NaN or a value too large for the target type to
    // an integer is undefined in C++.
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(kMaxMicros)) return std::int64_t{-1};
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// A time in microseconds, -1 where it is absurd.
std::int64_t micros(std::int64_t v) { return v < 0 || v > kMaxMicros ? -1 : v; }

// Calls `each(key, value)` for the first entries of an a{sv} dictionary.
template <typename Each>
void forEntries(GVariant* dict, Each each) {
  // A dictionary of another type counts as empty. The key and value handed to `each` live only
  // during that call, so it has to copy what it keeps. With a duplicate key the later usable value
  // wins, as entries are visited in order.
  if (!typeIs(dict, "a{sv}")) return;
  const gioLib& g = Gio();
  const gsize n = std::min<gsize>(g.g_variant_n_children(dict), kMaxEntries);
  for (gsize i = 0; i < n; ++i) {
    GVariant* entry = g.g_variant_get_child_value(dict, i);
    GVariant* key = g.g_variant_get_child_value(entry, 0);
    GVariant* boxed = g.g_variant_get_child_value(entry, 1);
    // Values in a{sv} are boxed in a variant; this takes the box off. Each getter here returns a
    // reference of its own, hence the four unrefs below.
    GVariant* value = g.g_variant_get_variant(boxed);
    gsize len = 0;
    const gchar* k = g.g_variant_get_string(key, &len);
    each(std::string_view(k, len), value);
    g.g_variant_unref(value);
    g.g_variant_unref(boxed);
    g.g_variant_unref(key);
    g.g_variant_unref(entry);
  }
}

struct track {
  std::string title, artist, album, trackId, artUrl, url;
  std::int64_t length = -1;
  // Tells one track from the next. Album, length and cover are left out, so a player that sends
  // those late does not appear to have changed tracks. The newlines keep "ab" + "c" apart from "a"
  // + "bc".
  std::string key() const { return trackId + '\n' + url + '\n' + title + '\n' + artist; }
};

// Accepts a list or a single plain string: {"A", "", "B"} and "A, B" both give "A, B". Other types
// give an empty text.
std::string joinArtists(GVariant* v) {
  if (auto s = asString(v)) return cleanText(*s);
  if (!typeIs(v, "as")) return {};
  const gioLib& g = Gio();
  std::string out;
  const gsize n = std::min<gsize>(g.g_variant_n_children(v), kMaxArtists);
  for (gsize i = 0; i < n && out.size() < MediaPlayers::kMaxText; ++i) {
    GVariant* item = g.g_variant_get_child_value(v, i);
    const std::string name = cleanText(asString(item).value_or(""));
    g.g_variant_unref(item);
    if (name.empty()) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  // The last name added may have carried the text past kMaxText, so the joined text is cut once
  // more.
  return cleanText(out);
}

// Starts from a blank track, so a key that is absent leaves its field empty and the length at -1.
// New metadata therefore replaces the old as a whole and is not merged with it.
track readMetadata(GVariant* dict) {
  track t;
  forEntries(dict, [&](std::string_view key, GVariant* v) {
    if (key == "xesam:title") {
      if (auto s = asString(v)) t.title = cleanText(*s);
    } else if (key == "xesam:artist") {
      t.artist = joinArtists(v);
    } else if (key == "xesam:album") {
      if (auto s = asString(v)) t.album = cleanText(*s);
    } else if (key == "mpris:length") {
      if (auto n = asInt(v)) t.length = micros(*n);
    } else if (key == "mpris:trackid") {
      // An object path; some players send it as a plain string.
      if (auto s = asString(v); s && s->size() < 1024 &&
                                Gio().g_variant_is_object_path(std::string(*s).c_str()))
        t.trackId = std::string(*s);
    } else if (key == "mpris:artUrl") {
      if (auto s = asString(v); s && s->size() <= kMaxArtURL) t.artUrl = std::string(*s);
    } else if (key == "xesam:url") {
      if (auto s = asString(v); s && s->size() <= kMaxURL) t.url = std::string(*s);
    }
  });
  return t;
}

// The player's own name when it gives none: "org.mpris.MediaPlayer2.vlc" is
// "vlc", "...chromium.instance42" is "chromium".
std::string nameFromBusName(std::string_view bus) {
  // The min keeps substr from throwing on a name shorter than the prefix.
  std::string_view rest = bus.substr(std::min(bus.size(), kPrefix.size()));
  rest = rest.substr(0, rest.find('.'));
  return cleanText(rest);
}

// Looks at the environment's address first, then for a socket named "bus" in the runtime
// directory. Empty means no bus was found, and connect() tries again later.
std::string busAddress() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env != nullptr && *env != 0) return env;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || *run != '/') return {};
  const std::string socket = std::string(run) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  // Characters such as a comma or semicolon have a meaning in a D-Bus address, so a path holding
  // one must be escaped to be read as a path.
  gchar* escaped = Gio().g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  Gio().g_free(escaped);
  return address;
}

// ---- The players ----

struct entry {
  Player p;
  // Empty for a player found by ListNames until GetNameOwner answers. Signals carry the sender's
  // unique name, so this is what they are matched against.
  std::string owner;  // the unique bus name that owns the player's name
  std::string trackId, artUrl, trackUrl, trackKey;
  // Shown once its properties and its name have come (or the name was refused).
  bool gotAll = false, gotName = false, loaded = false;
  // Set by add() and carried by each question about the player, so that an answer meant for an
  // earlier holder of the same name can be told apart. Real entries start at 1.
  std::uint64_t gen = 0;
};

// One thread runs a GLib loop that connects, listens and asks. A player goes through add(), then
// GetNameOwner if its owner is unknown, then GetAll and Identity in either order, and is shown
// once both are settled. The loop's callbacks change the entries under mu_ and then call notify().
// Other threads copy what they need under mu_ and work without it: mu_ is not recursive and is not
// held during a D-Bus call or the listener.
class mprisPlayers : public MediaPlayers {
 public:
  mprisPlayers(std::string address, std::string coverProgram)
      : address_(std::move(address)), coverProgram_(std::move(coverProgram)) {
    // ctx_ stays null here, which tells the destructor that there is no thread to join. Commands
    // then fail with the text in noBus_.
    if (LoadGio() == nullptr) {
      noBus_ = "no media players: GLib's D-Bus library (libgio-2.0.so.0) is not installed";
      return;
    }
    const gioLib& g = Gio();
    ctx_ = g.g_main_context_new();
    loop_ = g.g_main_loop_new(ctx_, FALSE);
    cancel_ = g.g_cancellable_new();
    // Started last, because run() uses the context, the loop and the cancellable at once.
    thread_ = std::thread([this] { run(); });
  }

  ~mprisPlayers() override {
    if (ctx_ == nullptr) return;
    const gioLib& g = Gio();
    // Set before cancelling, so answers that come back as cancelled are not acted on.
    stopping_ = true;
    g.g_cancellable_cancel(cancel_);
    // Posted rather than called: a quit that came before g_main_loop_run had started would be lost
    // and the join would wait forever. The cancel above frees a connect() that is still waiting
    // for the bus.
    post(0, [this] { Gio().g_main_loop_quit(loop_); });
    thread_.join();
    g.g_main_loop_unref(loop_);
    g.g_main_context_unref(ctx_);
    g.g_object_unref(cancel_);
  }

  NowPlaying Now() override {
    std::lock_guard lk(mu_);
    return snapshotLocked();
  }

  // The listener runs on the loop's thread without the lock, so it may call Now(). It must not
  // destroy this object, since the destructor joins that very thread. A listener just replaced may
  // still get one call already under way.
  void OnChange(std::function<void()> listener) override {
    std::lock_guard lk(mu_);
    listener_ = std::move(listener);
  }

  Status Control(const std::string& player, MediaCommand c) override {
    struct row {
      MediaCommand c;
      const char* method;
      const char* cannot;
      // The Player flag that must be set for the command; null means the command is sent without a
      // check, as for Stop.
      bool Player::*can;
    };
    static constexpr row kRows[] = {
        {MediaCommand::play, "Play", "cannot play now", &Player::canPlay},
        {MediaCommand::pause, "Pause", "cannot pause now", &Player::canPause},
        {MediaCommand::playPause, "PlayPause", "cannot pause now", &Player::canPause},
        {MediaCommand::next, "Next", "cannot go to the next track", &Player::canNext},
        {MediaCommand::previous, "Previous", "cannot go to the previous track", &Player::canPrevious},
        {MediaCommand::stop, "Stop", "", nullptr},
    };
    const row* r = nullptr;
    for (const row& x : kRows)
      if (x.c == c) r = &x;
    if (r == nullptr) return Error("unknown media command");
    VT_ASSIGN_OR_RETURN(target t, find(player));
    // A paused player that can play but says it cannot pause still toggles.
    const bool can = r->can == nullptr || t.p.*(r->can) ||
                     (c == MediaCommand::playPause && t.p.canPlay);
    if (!can) {
      // find() handed over a reference to the connection. callPlayer gives it up on the other
      // path, so a refusal has to do it here.
      Gio().g_object_unref(t.conn);
      return Errorf("{} {}", t.p.name, r->cannot);
    }
    return callPlayer(t, r->method, nullptr);
  }

  // SetPosition names the track it is meant for, so a player without a usable track id is refused.
  // With a length of 200,000,000 the position 200,000,000 passes and 200,000,001 does not; with an
  // unknown length (-1) there is no upper check. The stored position is left alone until the
  // player reports one.
  Status Seek(const std::string& player, std::int64_t position) override {
    VT_ASSIGN_OR_RETURN(target t, find(player));
    std::string failure;
    if (!t.p.canSeek)
      failure = t.p.name + " cannot seek";
    else if (t.trackId.empty() || t.trackId == "/org/mpris/MediaPlayer2/TrackList/NoTrack")
      failure = t.p.name + " does not name its track";
    else if (position < 0 || (t.p.length >= 0 && position > t.p.length))
      failure = "the position is outside the track";
    if (!failure.empty()) {
      Gio().g_object_unref(t.conn);
      return Error(failure);
    }
    // Built only after the checks have passed: g_variant_new returns a floating reference, which
    // the call takes over. The cast matters because "x" reads exactly 64 bits from the variable
    // arguments.
    return callPlayer(t, "SetPosition",
                      Gio().g_variant_new("(ox)", t.trackId.c_str(), static_cast<gint64>(position)));
  }

  Result<std::string> Cover(const std::string& player, int px) override {
    std::string artUrl, trackUrl, tag;
    {
      // Copies what is needed and lets go, as reading and drawing a picture may be slow and would
      // hold up the loop's thread.
      std::lock_guard lk(mu_);
      const entry* e = findLocked(player);
      if (e == nullptr) return Error(player.empty() ? "no media player is running" : "no such media player");
      artUrl = e->artUrl;
      trackUrl = e->trackUrl;
      tag = e->p.coverTag;
      if (tag.empty()) return Error("no cover picture");
      // One picture is kept, valid for this tag and size only; another size of the same cover is
      // drawn anew.
      if (cacheTag_ == tag && cachePx_ == px) return cachePNG_;
    }
    VT_ASSIGN_OR_RETURN(std::string picture, readCover(artUrl, trackUrl));
    // libpng reads a PNG here; JPEG, where a hostile picture can cost
    // minutes, only in a child under limits.
    VT_ASSIGN_OR_RETURN(std::string png, picture.starts_with("\x89PNG")
                                             ? coverPNG(picture, px)
                                             : DrawCoverInChild(coverProgram_, picture, px));
    std::lock_guard lk(mu_);
    // Stored under the tag read at the start. If the track changed while the picture was drawn,
    // the next request carries the new tag and misses this entry.
    cacheTag_ = tag;
    cachePx_ = px;
    cachePNG_ = png;
    return png;
  }

 private:
  // ---- Other threads' calls into a player ----

  struct target {
    // Copies, so the entry may be replaced or erased by the loop while the command is still
    // running.
    Player p;
    std::string owner, trackId;
    GDBusConnection* conn = nullptr;  // a reference, given up by callPlayer
  };

  // Call with mu_ held; the pointer is good only until the lock is released. An empty id means the
  // first player of the snapshot, the one most recently active. A player not yet loaded counts as
  // absent.
  const entry* findLocked(const std::string& player) {
    if (player.empty()) {
      const NowPlaying now = snapshotLocked();
      if (now.players.empty()) return nullptr;
      // The snapshot holds copies, so the stored entry is looked up again. at() finds it because
      // add() uses the same name as map key and as id.
      return &players_.at(now.players.front().id);
    }
    auto it = players_.find(player);
    return it == players_.end() || !it->second.loaded ? nullptr : &it->second;
  }

  Result<target> find(const std::string& player) {
    std::lock_guard lk(mu_);
    // noBus_ can be empty even without a connection: disconnect() clears conn_ first and sets the
    // reason a moment later.
    if (conn_ == nullptr) return Error(noBus_.empty() ? "no media player is running" : noBus_);
    const entry* e = findLocked(player);
    if (e == nullptr) return Error(player.empty() ? "no media player is running" : "no such media player");
    // The extra reference is taken while the lock is held, so the loop cannot drop the last one
    // between reading conn_ and using it.
    target t{e->p, e->owner, e->trackId, conn_};
    (Gio().g_object_ref)(conn_);
    return t;
  }

  // Blocks the calling thread until the answer or for kCallMs at most. The call goes to the unique
  // owner, not the well-known name, so it reaches the process whose abilities were checked and not
  // a successor.
  Status callPlayer(target& t, const char* method, GVariant* params) {
    const gioLib& g = Gio();
    GError* err = nullptr;
    GVariant* r = g.g_dbus_connection_call_sync(t.conn, t.owner.c_str(), kPath, kPlayerIface, method,
                                                params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kCallMs, nullptr, &err);
    g.g_object_unref(t.conn);
    // The error text may come from the player, so it is cleaned like its other texts.
    if (r == nullptr) return Errorf("{}: {}", t.p.name, cleanText(take(err)));
    g.g_variant_unref(r);
    return OK();
  }

  // ---- The loop's thread ----

  // Runs `fn` on the loop's thread after `delayMs` (0: as soon as it can).
  void post(guint delayMs, std::function<void()> fn) {
    const gioLib& g = Gio();
    GSource* src = delayMs == 0 ? g.g_idle_source_new() : g.g_timeout_source_new(delayMs);
    // The function lives on the heap and belongs to the source. The last callback deletes it when
    // the source is destroyed, whether or not it ever ran.
    g.g_source_set_callback(
        src,
        [](gpointer f) -> gboolean {
          (*static_cast<std::function<void()>*>(f))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer f) { delete static_cast<std::function<void()>*>(f); });
    // Attaching is thread-safe and wakes the loop, which lets the destructor use post() from
    // another thread. The context holds its own reference, so ours is dropped next.
    g.g_source_attach(src, ctx_);
    g.g_source_unref(src);
  }

  void run() {
    const gioLib& g = Gio();
    // GLib delivers signals and asynchronous answers to the context that is the thread's default
    // when they are set up, so this has to come before connect().
    g.g_main_context_push_thread_default(ctx_);
    post(0, [this] { connect(); });
    g.g_main_loop_run(loop_);
    disconnect(false);
    // Frees what is still queued (cancelled calls answer here); no listener
    // call follows a stop.
    while (g.g_main_context_iteration(ctx_, FALSE)) {
    }
    g.g_main_context_pop_thread_default(ctx_);
  }

  void connect() {
    if (stopping_) return;
    const gioLib& g = Gio();
    // Worked out anew at each try, as the bus may appear after the program has started.
    const std::string address = address_.empty() ? busAddress() : address_;
    GDBusConnection* conn = nullptr;
    if (address.empty()) {
      setNoBus("no session bus");
    } else {
      GError* err = nullptr;
      // A private connection, so closing it at the end disturbs no other user of the bus in this
      // process. The flags make it log in and register with the bus; cancel_ lets the destructor
      // cut the wait short.
      conn = g.g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancel_, &err);
      if (conn == nullptr) setNoBus("session bus: " + take(err));
    }
    if (conn == nullptr) {
      post(kRetryMs, [this] { connect(); });
      return;
    }
    {
      std::lock_guard lk(mu_);
      // From here other threads can send commands. conn_ owns the reference made above, and
      // disconnect() gives it up.
      conn_ = conn;
      noBus_.clear();
    }
    g.g_signal_connect_data(conn, "closed", reinterpret_cast<GCallback>(&OnClosed), this, nullptr,
                            static_cast<GConnectFlags>(0));
    subs_[0] = g.g_dbus_connection_signal_subscribe(
        conn, kBus, kBus, "NameOwnerChanged", "/org/freedesktop/DBus", kRoot,
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &OnNameOwner, this, nullptr);
    // No sender is given, so changes from any program arrive here. The bus filters on the player
    // interface as first argument, and OnProperties then matches the sender to the known owners.
    subs_[1] = g.g_dbus_connection_signal_subscribe(conn, nullptr, kProps, "PropertiesChanged",
                                                    kPath, kPlayerIface, G_DBUS_SIGNAL_FLAGS_NONE,
                                                    &OnProperties, this, nullptr);
    subs_[2] = g.g_dbus_connection_signal_subscribe(conn, nullptr, kPlayerIface, "Seeked", kPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &OnSeeked,
                                                    this, nullptr);
    // Asked after subscribing: a player that comes in between is seen twice,
    // never missed.
    call(kBus, "/org/freedesktop/DBus", kBus, "ListNames", nullptr, {}, 0, kind::listNames);
  }

  // Takes mu_ itself, so it must not be called with the lock held.
  void setNoBus(std::string why) {
    std::lock_guard lk(mu_);
    noBus_ = "no media players: " + why;
  }

  // Gives up the connection; with `again`, players are looked for again later.
  void disconnect(bool again) {
    const gioLib& g = Gio();
    GDBusConnection* conn;
    {
      std::lock_guard lk(mu_);
      // Connection and players go in one step, so no other thread sees players without a
      // connection. Late answers then find no entry and are dropped.
      conn = conn_;
      conn_ = nullptr;
      players_.clear();
    }
    if (conn != nullptr) {
      for (guint& s : subs_)
        if (s != 0) g.g_dbus_connection_signal_unsubscribe(conn, s), s = 0;
      // Closed here only when stopping; with `again` the bus has already closed it.
      if (!again) g.g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g.g_object_unref(conn);
    }
    if (again) {
      setNoBus("the session bus closed");
      // The players are gone, so a listener that had been told of some now learns that the list is
      // empty.
      notify();
      post(kRetryMs, [this] { connect(); });
    }
  }

  static void OnClosed(GDBusConnection*, gboolean, GError*, gpointer self) {
    // Not inside the connection's own signal: it is given up from the loop.
    auto* m = static_cast<mprisPlayers*>(self);
    if (!m->stopping_) m->post(0, [m] { m->disconnect(true); });
  }

  enum class kind { listNames, nameOwner, getAll, identity, position };

  // Names the player by name and gen instead of pointing to its entry, because the entry may be
  // erased before the answer comes.
  struct pendingCall {
    mprisPlayers* self;
    std::string name;
    std::uint64_t gen;
    kind k;
  };

  void call(const char* dest, const char* path, const char* iface, const char* method,
            GVariant* params, std::string name, std::uint64_t gen, kind k) {
    GDBusConnection* conn;
    {
      std::lock_guard lk(mu_);
      // Used after the lock is released without a reference of its own: this runs on the loop's
      // thread, the only one that gives up conn_.
      conn = conn_;
    }
    if (conn == nullptr) return;
    Gio().g_dbus_connection_call(conn, dest, path, iface, method, params, nullptr,
                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, cancel_, &OnReply,
                                 new pendingCall{this, std::move(name), gen, k});
  }

  // GetAll takes an interface, Get an interface and a property. Identity belongs to the root
  // interface, Position to the player's.
  void callPlayerProps(const std::string& owner, const std::string& name, std::uint64_t gen,
                       kind k) {
    const gioLib& g = Gio();
    GVariant* params = k == kind::getAll ? g.g_variant_new("(s)", kPlayerIface)
                       : k == kind::identity ? g.g_variant_new("(ss)", kRoot, "Identity")
                                             : g.g_variant_new("(ss)", kPlayerIface, "Position");
    call(owner.c_str(), kPath, kProps, k == kind::getAll ? "GetAll" : "Get", params, name, gen, k);
  }

  static void OnReply(GObject* source, GAsyncResult* res, gpointer data) {
    // GLib calls back once for each call, also after a timeout or a cancel, so this is where the
    // pendingCall is freed.
    std::unique_ptr<pendingCall> c(static_cast<pendingCall*>(data));
    const gioLib& g = Gio();
    GError* err = nullptr;
    GVariant* r = g.g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), res, &err);
    if (r == nullptr) {
      // Other failures are dropped. A player that does not answer GetAll therefore stays unloaded
      // and out of Now().
      g.g_error_free(err);
      // A player without a name of its own goes by its bus name.
      if (c->k == kind::identity && !c->self->stopping_) c->self->named(*c, std::nullopt);
      return;
    }
    if (!c->self->stopping_) c->self->answered(*c, r);
    g.g_variant_unref(r);
  }

  void answered(const pendingCall& c, GVariant* r) {
    const gioLib& g = Gio();
    if (c.k == kind::listNames) {
      if (!typeIs(r, "(as)")) return;
      GVariant* names = g.g_variant_get_child_value(r, 0);
      const gsize n = g.g_variant_n_children(names);
      for (gsize i = 0; i < n; ++i) {
        GVariant* item = g.g_variant_get_child_value(names, i);
        const std::string name(asString(item).value_or(""));
        g.g_variant_unref(item);
        if (name.starts_with(kPrefix)) {
          bool known;
          {
            std::lock_guard lk(mu_);
            known = players_.contains(name);
          }
          // The owner is not in the list, so add() is left to ask for it. Names already known, say
          // from a NameOwnerChanged signal that came first, keep their entry.
          if (!known) add(name, "");
        }
      }
      g.g_variant_unref(names);
      return;
    }
    // A reply about a player that has gone, or was replaced, is no news.
    std::string owner;
    {
      std::lock_guard lk(mu_);
      auto it = players_.find(c.name);
      // If a player with gen 4 restarts and is added again as gen 5, an answer to a question asked
      // for 4 ends here.
      if (it == players_.end() || it->second.gen != c.gen) return;
      owner = it->second.owner;
    }
    GVariant* v = g.g_variant_get_child_value(r, 0);
    GVariant* inner = c.k == kind::identity || c.k == kind::position ? g.g_variant_get_variant(v) : nullptr;
    switch (c.k) {
      case kind::nameOwner:
        if (auto s = asString(v); s && !s->empty()) {
          owner = std::string(*s);
          {
            std::lock_guard lk(mu_);
            // at() cannot throw: the entry was found above, and only this thread adds or erases
            // players.
            players_.at(c.name).owner = owner;
          }
          callPlayerProps(owner, c.name, c.gen, kind::getAll);
          callPlayerProps(owner, c.name, c.gen, kind::identity);
        }
        break;
      case kind::getAll:
        apply(c.name, v);
        break;
      case kind::identity:
        named(c, asString(inner));
        break;
      case kind::position:
        if (auto n = asInt(inner)) {
          std::lock_guard lk(mu_);
          entry& e = players_.at(c.name);
          // Position and time belong together: the position is the one that held at positionAt,
          // and apply() reckons onwards from the pair.
          e.p.position = micros(*n);
          e.p.positionAt = clock::now();
        }
        break;
      case kind::listNames:
        break;
    }
    if (inner != nullptr) g.g_variant_unref(inner);
    g.g_variant_unref(v);
    notify();
  }

  // Checks the gen itself, since OnReply also calls it directly when Identity fails. Without a
  // usable identity the name made from the bus name stays.
  void named(const pendingCall& c, std::optional<std::string_view> identity) {
    {
      std::lock_guard lk(mu_);
      auto it = players_.find(c.name);
      if (it == players_.end() || it->second.gen != c.gen) return;
      entry& e = it->second;
      if (identity && !cleanText(*identity).empty()) e.p.name = cleanText(*identity);
      e.gotName = true;
      // The mirror of the line at the end of apply(): whichever of the two answers comes second
      // makes the player visible.
      e.loaded = e.gotAll;
    }
    notify();
  }

  void add(const std::string& name, const std::string& owner) {
    std::uint64_t gen;
    {
      std::lock_guard lk(mu_);
      entry e;
      e.p.id = name;
      e.p.name = nameFromBusName(name);
      e.owner = owner;
      e.gen = gen = ++nextGen_;
      // Replaces an existing entry as a whole, so a restarted player keeps nothing of the old
      // process's track, and the new gen shuts out its late answers.
      players_[name] = std::move(e);
    }
    if (owner.empty()) {
      call(kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner",
           Gio().g_variant_new("(s)", name.c_str()), name, gen, kind::nameOwner);
    } else {
      callPlayerProps(owner, name, gen, kind::getAll);
      callPlayerProps(owner, name, gen, kind::identity);
    }
  }

  static void OnNameOwner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer self) {
    if (!typeIs(params, "(sss)")) return;
    const gioLib& g = Gio();
    // Holds the name, its old owner and its new owner, in that order. An empty new owner means the
    // name was given up.
    std::string parts[3];
    for (int i = 0; i < 3; ++i) {
      GVariant* s = g.g_variant_get_child_value(params, i);
      parts[i] = std::string(asString(s).value_or(""));
      g.g_variant_unref(s);
    }
    auto* m = static_cast<mprisPlayers*>(self);
    if (m->stopping_ || !parts[0].starts_with(kPrefix)) return;
    bool same;
    {
      std::lock_guard lk(m->mu_);
      auto it = m->players_.find(parts[0]);
      // A player listed by ListNames whose owner is not known yet does not count as the same; it
      // is added again with the owner from the signal, and the pending GetNameOwner answer is
      // dropped by its gen.
      same = it != m->players_.end() && it->second.owner == parts[2];
      if (parts[2].empty() && it != m->players_.end()) m->players_.erase(it);
    }
    if (!parts[2].empty() && !same) m->add(parts[0], parts[2]);
    m->notify();
  }

  static void OnProperties(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar*, GVariant* params, gpointer self) {
    auto* m = static_cast<mprisPlayers*>(self);
    if (m->stopping_ || sender == nullptr || !typeIs(params, "(sa{sv}as)")) return;
    const gioLib& g = Gio();
    GVariant* iface = g.g_variant_get_child_value(params, 0);
    const bool player = asString(iface).value_or("") == kPlayerIface;
    g.g_variant_unref(iface);
    if (!player) return;
    GVariant* changed = g.g_variant_get_child_value(params, 1);
    GVariant* invalidated = g.g_variant_get_child_value(params, 2);
    const bool reread = g.g_variant_n_children(invalidated) > 0;
    // Goes over a copied list, as apply() takes mu_ itself. One sender may own more than one
    // player name.
    for (const auto& [name, owner, gen] : m->ownedBy(sender)) {
      m->apply(name, changed);
      // Properties said to have changed without their values: read them all.
      if (reread) m->callPlayerProps(owner, name, gen, kind::getAll);
      // MPRIS does not announce Position through PropertiesChanged, so it is asked for after each
      // change to correct the estimate made in apply().
      m->callPlayerProps(owner, name, gen, kind::position);
    }
    g.g_variant_unref(invalidated);
    g.g_variant_unref(changed);
    m->notify();
  }

  static void OnSeeked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant* params, gpointer self) {
    auto* m = static_cast<mprisPlayers*>(self);
    if (m->stopping_ || sender == nullptr || !typeIs(params, "(x)")) return;
    GVariant* v = Gio().g_variant_get_child_value(params, 0);
    // A position out of range becomes -1, unknown, rather than leaving the old one in place after
    // a jump.
    const std::int64_t pos = micros(asInt(v).value_or(-1));
    Gio().g_variant_unref(v);
    {
      std::lock_guard lk(m->mu_);
      for (auto& [name, e] : m->players_)
        if (e.gotAll && e.owner == sender) {
          e.p.position = pos;
          e.p.positionAt = clock::now();
        }
    }
    m->notify();
  }

  struct owned {
    std::string name, owner;
    std::uint64_t gen;
  };
  // Players still waiting for GetAll are left out: apply() sets gotAll, so a partial change taken
  // in early would pass for the full set. The pending answer brings the values anyway.
  std::vector<owned> ownedBy(const char* sender) {
    std::vector<owned> out;
    std::lock_guard lk(mu_);
    for (const auto& [name, e] : players_)
      if (e.gotAll && e.owner == sender) out.push_back({name, e.owner, e.gen});
    return out;
  }

  // Takes in a player's properties (all of them the first time).
  void apply(const std::string& name, GVariant* props) {
    // A property that was not sent stays unset here and leaves the stored value as it is. All are
    // gathered first, so the lock is held only to store them.
    std::optional<PlayState> state;
    std::optional<double> rate;
    std::optional<track> meta;
    std::optional<std::int64_t> position;
    std::optional<bool> caps[5];
    static constexpr std::string_view kCaps[5] = {"CanPlay", "CanPause", "CanGoNext",
                                                  "CanGoPrevious", "CanSeek"};
    forEntries(props, [&](std::string_view key, GVariant* v) {
      if (key == "PlaybackStatus") {
        const std::string_view s = asString(v).value_or("");
        state = s == "Playing" ? PlayState::playing
                : s == "Paused" ? PlayState::paused
                                : PlayState::stopped;
      } else if (key == "Rate") {
        if (typeIs(v, "d")) {
          const double d = Gio().g_variant_get_double(v);
          // A rate that is not finite, not above 0 or above 100 counts as normal speed, which
          // keeps the position estimate within reason.
          rate = std::isfinite(d) && d > 0 && d <= 100 ? d : 1.0;
        }
      } else if (key == "Metadata") {
        meta = readMetadata(v);
      } else if (key == "Position") {
        if (auto n = asInt(v)) position = micros(*n);
      } else {
        for (int i = 0; i < 5; ++i)
          if (key == kCaps[i] && typeIs(v, "b")) caps[i] = Gio().g_variant_get_boolean(v) != FALSE;
      }
    });
    // Covers are looked at outside the lock: a file's details take a stat.
    std::string tag;
    if (meta) tag = coverTagOf(meta->artUrl, meta->url);
    const auto now = clock::now();
    std::lock_guard lk(mu_);
    auto it = players_.find(name);
    if (it == players_.end()) return;
    entry& e = it->second;
    Player& p = e.p;
    // On the first reading trackKey is empty while even a blank track's key is three newlines, so
    // trackChange comes out true. `initial` keeps that from counting as a switch of tracks.
    const bool initial = !e.gotAll;
    const bool stateChange = state && *state != p.state;
    const bool rateChange = rate && *rate != p.rate;
    const bool trackChange = meta && meta->key() != e.trackKey;
    // Where the player got to at the old pace, until it says where it is.
    if ((stateChange || rateChange || trackChange) && p.state == PlayState::playing &&
        p.position >= 0) {
      const auto ran = std::chrono::duration_cast<std::chrono::microseconds>(now - p.positionAt);
      // Must come before the state, rate and length are overwritten. At 10,000,000 with rate 1.5,
      // four seconds later the position is 16,000,000; with a length of 15,000,000 it stops at
      // 15,000,000.
      p.position = std::clamp<std::int64_t>(
          p.position + static_cast<std::int64_t>(static_cast<double>(ran.count()) * p.rate), 0,
          p.length >= 0 ? p.length : kMaxMicros);
      p.positionAt = now;
    }
    if (meta) {
      p.title = meta->title;
      p.artist = meta->artist;
      p.album = meta->album;
      p.length = meta->length;
      p.coverTag = tag;
      e.trackId = meta->trackId;
      e.artUrl = meta->artUrl;
      e.trackUrl = meta->url;
      e.trackKey = meta->key();
      // A new track starts at 0 unless the same message brings a position, which is stored further
      // down and wins.
      if (trackChange && !initial) {
        p.position = 0;
        p.positionAt = now;
        p.activeAt = now;
      }
    }
    if (state) {
      // Marks the start of playing, not each report of it, so repeated "Playing" messages do not
      // reshuffle the players.
      if (*state == PlayState::playing && (stateChange || initial)) p.activeAt = now;
      p.state = *state;
    }
    if (rate) p.rate = *rate;
    if (position) {
      p.position = *position;
      p.positionAt = now;
    }
    // Same order as kCaps above; the two arrays are matched by index.
    bool* fields[5] = {&p.canPlay, &p.canPause, &p.canNext, &p.canPrevious, &p.canSeek};
    for (int i = 0; i < 5; ++i)
      if (caps[i]) *fields[i] = *caps[i];
    e.gotAll = true;
    e.loaded = e.gotName;
  }

  // Call with mu_ held. The most recently active player comes first and is the one an empty id
  // stands for. Ties keep the map's order by name, so the list does not jump about.
  NowPlaying snapshotLocked() const {
    NowPlaying now;
    for (const auto& [name, e] : players_)
      if (e.loaded) now.players.push_back(e.p);
    std::stable_sort(now.players.begin(), now.players.end(),
                     [](const Player& a, const Player& b) { return a.activeAt > b.activeAt; });
    return now;
  }

  // Tells the listener when what Now() returns has changed.
  void notify() {
    std::function<void()> l;
    {
      std::lock_guard lk(mu_);
      NowPlaying now = snapshotLocked();
      // Many messages change nothing that is shown, such as those about a player not yet loaded;
      // comparing with the last snapshot told saves the listener those calls.
      if (now == told_) return;
      told_ = std::move(now);
      l = listener_;
    }
    // Called on a copy after the lock is released, because a listener that calls Now() would
    // otherwise block on mu_.
    if (l && !stopping_) l();
  }

  const std::string address_;
  const std::string coverProgram_;
  std::atomic<bool> stopping_{false};
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint subs_[3] = {0, 0, 0};  // the loop's thread only
  // Not reset on a reconnect, so an answer left over from the old connection cannot match a player
  // added on the new one.
  std::uint64_t nextGen_ = 0;  // under mu_

  std::mutex mu_;
  // Set and cleared by the loop's thread; other threads take a reference of their own in find()
  // before using it.
  GDBusConnection* conn_ = nullptr;
  std::string noBus_ = "no media players: not connected yet";
  std::map<std::string, entry> players_;
  NowPlaying told_;
  std::function<void()> listener_;
  std::string cacheTag_, cachePNG_;
  int cachePx_ = 0;

  std::thread thread_;
};

}  // namespace

std::unique_ptr<MediaPlayers> NewMprisPlayers(std::string address, std::string coverProgram) {
  if (coverProgram.empty()) {
    char self[PATH_MAX];
    // readlink does not end the text with a zero, so the length it returns is used. If it fails,
    // coverProgram stays empty.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) coverProgram.assign(self, static_cast<std::size_t>(n));
  }
  return std::make_unique<mprisPlayers>(std::move(address), std::move(coverProgram));
}

// The empty address makes connect() look for the session bus by itself.
std::unique_ptr<MediaPlayers> NewMediaPlayers() { return NewMprisPlayers(""); }

}  // namespace veltrano::platform
