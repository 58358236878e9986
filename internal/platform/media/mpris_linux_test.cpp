// MPRIS players on a private session bus: a real one (mpv with its MPRIS
// plug-in, playing tagged tones into a private null sink) and a hostile one
// played by the test, which sends huge and malformed metadata, covers that
// point where they must not, and vanishes in the middle of an update.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/base/utf8.h"
#include "internal/platform/icons/icon.h"
#include "internal/platform/media/cover_linux.h"
#include "internal/platform/media/coverchild_linux.h"
#include "internal/platform/media/mpris_linux.h"
#include "internal/platform/media/testing_media_linux.h"
#include "internal/testkit/files.h"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCover = VELTRANO_TESTDATA "/cover.jpg";  // 300 x 200
// A JPEG on which libjpeg works for minutes.
const std::string kSlowCover = VELTRANO_TESTDATA "/slow_cover.jpg";

// Waits for what Now() shows, woken by the change notices.
class Watch {
 public:
  // The listener runs on the player list's own thread, so the count and the wake-up are guarded by
  // mu_, which the waiting test thread also takes.
  explicit Watch(MediaPlayers& m) : m_(m) {
    m_.OnChange([this] {
      std::lock_guard lk(mu_);
      ++notices_;
      cv_.notify_all();
    });
  }
  // Takes the listener away before the mutex and condition variable it uses are destroyed. The
  // tests declare their Watch after the players, so m_ is still alive here.
  ~Watch() { m_.OnChange({}); }

  // The first player for which `want` holds, within a few seconds.
  std::optional<Player> Until(const std::function<bool(const Player&)>& want) {
    std::unique_lock lk(mu_);
    // The deadline is set once, outside the loop, so a stream of notices that never match cannot
    // restart the five seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      // mu_ is released while Now() runs, so the listener, which needs mu_, is not held up by the
      // taking of a snapshot.
      lk.unlock();
      const NowPlaying now = m_.Now();
      lk.lock();
      for (const Player& p : now.players)
        if (want(p)) return p;
      if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) return std::nullopt;
    }
  }
  // The same loop as Until, for the case that has no player to test: an empty list.
  bool UntilEmpty() {
    std::unique_lock lk(mu_);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      lk.unlock();
      const bool empty = m_.Now().players.empty();
      lk.lock();
      if (empty) return true;
      if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) return false;
    }
  }

 private:
  MediaPlayers& m_;
  std::mutex mu_;
  std::condition_variable cv_;
  int notices_ = 0;
};

// The accepted forms cover percent decoding, the host "localhost", a scheme in capitals, and a
// query and fragment that are cut off. Refused are another host, an encoded zero byte, an escape
// cut short, a relative path and web addresses.
TEST(CoverRulesTest, ReadsOnlyLocalFileURLs) {
  struct Case {
    const char* url;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"file:///music/a%20b/cover.jpg", "/music/a b/cover.jpg"},
      {"file://localhost/x.png", "/x.png"},
      {"FILE:///x.png?size=3#top", "/x.png"},
      {"file://example.com/x.png", nullptr},
      {"file:///x%00.png", nullptr},
      {"file:///x%2", nullptr},
      {"file:relative.png", nullptr},
      {"http://example.com/x.png", nullptr},
      {"https://i.scdn.co/image/ab67", nullptr},
  };
  for (const auto& c : cases) {
    auto p = fileURLPath(c.url);
    EXPECT_EQ(p.ok(), c.path != nullptr) << c.url;
    // A wrong verdict is recorded above without ending the loop, so the path is compared only when
    // there is one and one was expected.
    if (p.ok() && c.path != nullptr) {
      EXPECT_EQ(*p, c.path) << c.url;
    }
  }
}

TEST(CoverRulesTest, BadPicturesAreErrors) {
  const std::string jpeg = testkit::ReadFile(kCover);
  ASSERT_FALSE(jpeg.empty());
  auto size = jpegSize(jpeg);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->width, 300);
  EXPECT_EQ(size->height, 200);
  // A frame header that claims 65535 x 65535 pixels, and pictures cut short
  // before their pixels (one cut in the middle shows its top half).
  std::string huge = "\xFF\xD8\xFF\xC0\x00\x11\x08\xFF\xFF\xFF\xFF\x03" + std::string(16, '\x01');
  const std::string bad[] = {huge, jpeg.substr(0, 40),
                             "\x89PNG\r\n\x1a\n" + std::string(30, 'x'), "GIF89a", ""};
  // The entries are mostly unprintable, so a failure is told apart by its length in bytes.
  for (const auto& b : bad) EXPECT_FALSE(coverPNG(b, 64).ok()) << b.size();
  // The undamaged file goes through the same call, which shows that the refusals above come from
  // the damage and not from a function that refuses everything.
  auto png = coverPNG(jpeg, 64);
  ASSERT_TRUE(png.ok()) << png.error().message();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 64);
  // The width is brought to 64 and the height follows in proportion: 200 * 64 / 300 = 42.67,
  // rounded to 43.
  EXPECT_EQ(img->height, 43);
}

TEST(CoverChildTest, DrawsInAChildAndStopsHostilePicturesAtTheLimit) {
  // The built program is named because the running program, the default for covers, would be this
  // test binary.
  auto png = DrawCoverInChild(VELTRANO_BIN, testkit::ReadFile(kCover), 100);
  ASSERT_TRUE(png.ok()) << png.error().message();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 100);
  // 200 * 100 / 300 = 66.67, rounded to 67.
  EXPECT_EQ(img->height, 67);
  auto bad = DrawCoverInChild(VELTRANO_BIN, "not a picture", 100);
  ASSERT_FALSE(bad.ok());
  // The exact text is compared, so the child's reason must reach the caller and not just the fact
  // that it failed.
  EXPECT_EQ(bad.error().message(), "the cover is not a PNG or JPEG picture");

  const auto start = std::chrono::steady_clock::now();
  // Both the elapsed time and the processor time are capped. The message expected below is the
  // same whichever limit ends the child.
  auto slow = DrawCoverInChild(VELTRANO_BIN, testkit::ReadFile(kSlowCover), 100,
                               coverLimits{.wall = 1500ms, .cpuSeconds = 1});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message(), "the cover picture took too long to draw");
  // Five seconds leaves a loaded machine room beyond the 1.5 s limit, yet is far less than the
  // minutes the picture would take if nothing stopped it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// ---- A real player ----

TEST(MprisTest, FollowsARealPlayer) {
  // Declared first and so destroyed last: the bus, the sound server and mpv are gone before the
  // directory with their files is.
  testkit::TempDir dir;
  testing::PrivateBus bus;
  if (auto why = bus.Start(); !why.empty()) GTEST_SKIP() << why;
  testing::PrivateSound sound;
  if (auto why = sound.Start(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  if (!testing::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  fs::create_directories(dir / "album");
  ASSERT_TRUE(testing::MakeTone(dir.Path("album/one.ogg"), "First Tone", "The Sine Waves", 20));
  ASSERT_TRUE(testing::MakeTone(dir.Path("album/two.ogg"), "Second Tone", "Somebody Else", 20));
  // mpv-mpris names a folder's cover.jpg as the cover of its tracks.
  fs::copy_file(kCover, dir / "album/cover.jpg");

  // The players are followed before mpv starts, so mpv has to be noticed as it arrives on the bus.
  auto players = NewMprisPlayers(bus.Address(), VELTRANO_BIN);
  Watch watch(*players);
  testing::Mpv mpv;
  // Two files are queued so that there is a next track: canNext and the next command below depend
  // on it.
  if (auto why = mpv.Start(bus.Address(), {dir.Path("album/one.ogg"), dir.Path("album/two.ogg")});
      !why.empty())
    GTEST_SKIP() << why;

  // Title and state are awaited together, since a player may announce them in separate updates.
  auto p = watch.Until([](const Player& p) {
    return p.title == "First Tone" && p.state == PlayState::playing;
  });
  ASSERT_TRUE(p.has_value()) << "mpv did not show up playing";
  EXPECT_EQ(p->id, "org.mpris.MediaPlayer2.mpv");
  EXPECT_EQ(p->name, "mpv");
  EXPECT_EQ(p->artist, "The Sine Waves");
  EXPECT_EQ(p->album, "Loopback");
  // Lengths and positions are in microseconds, so the 20 s tone is 20e6. Half a second of
  // difference is allowed for the encoded file.
  EXPECT_NEAR(static_cast<double>(p->length), 20e6, 0.5e6);
  EXPECT_TRUE(p->canPause && p->canSeek && p->canNext);
  ASSERT_FALSE(p->coverTag.empty());
  auto cover = players->Cover(p->id, 64);
  ASSERT_TRUE(cover.ok()) << cover.error().message();
  auto img = decodePNG(*cover);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 64);
  EXPECT_EQ(img->height, 43);

  // A successful Control does not yet show in Now(): the new state comes back through the player's
  // own signals, so it is waited for.
  ASSERT_TRUE(players->Control(p->id, MediaCommand::pause).ok());
  ASSERT_TRUE(watch.Until([](const Player& p) { return p.state == PlayState::paused; }));
  // An empty id leaves the choice of player to the callee. mpv is the one player on this private
  // bus, and it is paused, so playPause must start it again.
  ASSERT_TRUE(players->Control("", MediaCommand::playPause).ok());
  ASSERT_TRUE(watch.Until([](const Player& p) { return p.state == PlayState::playing; }));

  ASSERT_TRUE(players->Seek(p->id, 12'000'000).ok());
  auto sought = watch.Until([](const Player& p) {
    // The window around 12 s allows for a seek that lands a little early and for the playback that
    // goes on until the position is read.
    return p.position >= 11'500'000 && p.position <= 13'000'000;
  });
  EXPECT_TRUE(sought.has_value()) << "no position near 12 s after the seek";
  // The track is 20 s long, so 25 s must come back as an error.
  EXPECT_FALSE(players->Seek(p->id, 25'000'000).ok()) << "beyond the track's end";

  ASSERT_TRUE(players->Control(p->id, MediaCommand::next).ok());
  auto next = watch.Until([](const Player& p) { return p.title == "Second Tone"; });
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->artist, "Somebody Else");
  // p is a copy from the first wait, so it still holds the old activeAt. The commands and the
  // track change since then must have moved the time forward.
  EXPECT_GT(next->activeAt, p->activeAt);
  // The new track must report its own position near the start, not the 12 s or more reached in the
  // first one.
  EXPECT_LT(next->position, 5'000'000);

  mpv.Stop();
  EXPECT_TRUE(watch.UntilEmpty());
  // With the last player gone, an empty id has nothing to choose and must be an error.
  EXPECT_FALSE(players->Control("", MediaCommand::play).ok());
}

// ---- A hostile player ----

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Play"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
  </interface>
</node>)";

// org.mpris.MediaPlayer2.fake on its own thread and connection, whose
// metadata the test sets.
class FakePlayer {
 public:
  // Returns once the thread has connected and asked for its name, or has failed to, so a test can
  // call ok() and Set() straight away. The context, loop and first metadata are made before the
  // thread starts because run() uses them at once.
  explicit FakePlayer(std::string address) : address_(std::move(address)) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    // An empty dictionary. Its floating reference is sunk so that metadata_ always owns one
    // reference, which Set() and the destructor can release.
    metadata_ = g_variant_ref_sink(g_variant_new("a{sv}", nullptr));
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_; });
  }
  ~FakePlayer() {
    // The quit is posted, not called directly: ready_ is set before the loop starts, and a quit
    // that came before g_main_loop_run would be lost. A posted one waits in the context and runs
    // after the work queued earlier.
    post([this] { g_main_loop_quit(loop_); });
    // Joined before anything is released, since run() uses the loop and context to its end and
    // queued work may still use the metadata.
    thread_.join();
    g_variant_unref(metadata_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  // Can be read without a lock on the test's thread: run() writes conn_ before it sets ready_
  // under mu_, and the constructor waits for that.
  bool ok() const { return conn_ != nullptr; }

  // New metadata (a floating a{sv}), announced with PropertiesChanged.
  void Set(GVariant* metadata) {
    // Turns the floating reference into an owned one on the calling thread. The closure carries it
    // to the loop's thread, where metadata_ takes it over. Property reads run there too, so
    // metadata_ needs no lock.
    GVariant* md = g_variant_ref_sink(metadata);
    post([this, md] {
      g_variant_unref(metadata_);
      metadata_ = md;
      emit(false);
    });
  }
  // Announces a change of everything without values (the reader must ask)
  // and leaves the bus at once, before the question can be answered.
  void VanishMidUpdate() {
    post([this] {
      emit(true);
      // The signal is only queued by emit, so it is flushed before the connection closes. Signal
      // and close happen in one callback, which keeps the loop from answering a property request
      // in between.
      g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    });
  }

 private:
  // Runs `fn` once on the loop's thread. The function is moved to the heap because it outlives
  // this call, and GLib deletes it through the last callback when the source is destroyed.
  void post(std::function<void()> fn) {
    GSource* src = g_idle_source_new();
    g_source_set_callback(
        src,
        [](gpointer f) -> gboolean {
          (*static_cast<std::function<void()>*>(f))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer f) { delete static_cast<std::function<void()>*>(f); });
    g_source_attach(src, ctx_);
    // The context holds its own reference after the attach, so ours is given up.
    g_source_unref(src);
  }

  // Sends one of the two forms of PropertiesChanged: with the new values, or with just the name of
  // a property whose value the reader must fetch. The list that is not used is still sent, empty,
  // as the signature requires both.
  void emit(bool invalidate) {
    GVariantBuilder changed, gone;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
    if (invalidate) {
      g_variant_builder_add(&gone, "s", "Metadata");
    } else {
      // Boxing the value takes a further reference, so metadata_ keeps its own. The value may be
      // of another type than a dictionary, which the last metadata test relies on.
      g_variant_builder_add(&changed, "{sv}", "Metadata", metadata_);
      g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string("Playing"));
    }
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/mpris/MediaPlayer2",
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player",
                                                &changed, &gone),
                                  nullptr);
  }

  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer self) {
    auto* f = static_cast<FakePlayer*>(self);
    // GDBus releases the value it is handed, so the stored metadata gets an extra reference. The
    // values made below are floating and are simply taken over.
    if (std::strcmp(name, "Metadata") == 0) return g_variant_ref(f->metadata_);
    if (std::strcmp(name, "PlaybackStatus") == 0) return g_variant_new_string("Playing");
    if (std::strcmp(name, "CanPlay") == 0) return g_variant_new_boolean(TRUE);
    // The control character must be gone from the name shown: the test expects "Fake Player".
    if (std::strcmp(name, "Identity") == 0) return g_variant_new_string("Fake\x01 Player");
    return nullptr;
  }

  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant*, GDBusMethodInvocation* inv, gpointer) {
    // Play, the one method declared, returns nothing, and a null value stands for an empty reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void run() {
    // GDBus delivers calls to the context that is the thread's default when the object is
    // registered. Without this line they would go to the global context, which nobody runs here.
    g_main_context_push_thread_default(ctx_);
    // A private connection, so that closing it to imitate a vanishing player affects nobody else.
    // On failure conn_ stays null, and ok() reports it.
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePlayer::method, &FakePlayer::getProperty,
                                                nullptr, {}};
    if (conn_ != nullptr) {
      for (int i = 0; i < 2; ++i)
        g_dbus_connection_register_object(conn_, "/org/mpris/MediaPlayer2", node->interfaces[i],
                                          &vtable, this, nullptr, nullptr);
      // The name is requested after both interfaces are registered, so a reader that reacts to the
      // new name finds the object in place. Requests that arrive before the loop runs wait in the
      // context.
      GVariant* r = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.mpris.MediaPlayer2.fake", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r != nullptr) g_variant_unref(r);
    }
    {
      std::lock_guard lk(mu_);
      // Set even when the connection failed, as the constructor would otherwise wait forever.
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (conn_ != nullptr) {
      // After VanishMidUpdate the connection is closed already. The second close then merely
      // fails, and its error is ignored; the reference still has to be released.
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_dbus_node_info_unref(node);
    // Dispatches what is still queued, without blocking, before the context stops being this
    // thread's default.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
  }

  std::string address_;
  GMainContext* ctx_;
  GMainLoop* loop_;
  GDBusConnection* conn_ = nullptr;
  // Owned reference. Once the thread runs, it is used on that thread alone until the destructor
  // has joined it.
  GVariant* metadata_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::thread thread_;
};

// Takes over the floating values and returns a floating dictionary, which Set() then sinks. A
// result is therefore good for one Set().
GVariant* Dict(const std::vector<std::pair<std::string, GVariant*>>& entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [k, v] : entries) g_variant_builder_add(&b, "{sv}", k.c_str(), v);
  return g_variant_builder_end(&b);
}

// Escapes nothing: a caller whose path has a space must write %20 itself, as the folder cover case
// does.
std::string FileURL(const std::string& path) { return "file://" + path; }

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters of six bits. A short last group is filled with zero bits,
  // and n bytes yield n + 1 characters before the padding. The single byte "A" (0x41) gives v =
  // 0x410000, whose first two six-bit groups are both 16, so the result is "QQ==".
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    unsigned v = 0;
    for (std::size_t j = 0; j < 3; ++j)
      v = (v << 8) | (j < n ? static_cast<unsigned char>(in[i + j]) : 0);
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

TEST(MprisTest, HostilePlayerShowsOnlyWhatIsSafe) {
  testkit::TempDir dir;
  testing::PrivateBus bus;
  if (auto why = bus.Start(); !why.empty()) GTEST_SKIP() << why;
  auto players = NewMprisPlayers(bus.Address(), VELTRANO_BIN);
  Watch watch(*players);
  // Joins the bus after the players are being followed, and is destroyed before them.
  FakePlayer fake(bus.Address());
  ASSERT_TRUE(fake.ok());
  const std::string id = "org.mpris.MediaPlayer2.fake";

  // The player's own files: a track and its folder's cover, with a space in
  // its name; a link to a file it must not show, and a FIFO.
  testkit::WriteFile(dir / "music/track.ogg", "not really audio");
  fs::copy_file(kCover, dir / "music/my cover.jpg");
  fs::create_symlink("/etc/passwd", dir / "music/link.jpg");
  // Opening a FIFO for reading normally blocks until a writer opens it, and nobody does here, so a
  // reader that opened it carelessly would hang.
  ASSERT_EQ(::mkfifo(dir.Path("music/fifo.jpg").c_str(), 0600), 0);
  const std::string track = FileURL(dir.Path("music/track.ogg"));

  std::string bigTitle(100000, 'x');
  // D-Bus carries only valid UTF-8; a control character and a reordering
  // mark get through.
  bigTitle[9] = '\x07';
  // The mark is three bytes in UTF-8 and replaces three letters, so the title keeps its 100000
  // bytes.
  bigTitle.replace(20, 3, "\u202e");
  GVariantBuilder many;
  g_variant_builder_init(&many, G_VARIANT_TYPE("as"));
  for (int i = 0; i < 5000; ++i) g_variant_builder_add(&many, "s", "Artist");
  // The track claims to lie in /etc, which puts /etc/passwd beside it, and still no cover may come
  // of it. The length is negative and the track id has the wrong type, so the length must read as
  // -1 and seeking must be refused.
  fake.Set(Dict({{"xesam:title", g_variant_new_string(bigTitle.c_str())},
                 {"xesam:artist", g_variant_builder_end(&many)},
                 {"mpris:length", g_variant_new_int64(-5)},
                 {"mpris:trackid", g_variant_new_int32(3)},
                 {"xesam:url", g_variant_new_string("file:///etc/hostname")},
                 {"mpris:artUrl", g_variant_new_string("file:///etc/passwd")}}));
  // Nine letters come before the control character, so these seven match however the rest is
  // cleaned or cut.
  auto p = watch.Until([](const Player& p) { return p.title.starts_with("xxxxxxx"); });
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->name, "Fake Player");
  EXPECT_LE(p->title.size(), MediaPlayers::kMaxText);
  EXPECT_TRUE(utf8::Valid(p->title));
  EXPECT_EQ(p->title.find('\x07'), std::string::npos);
  EXPECT_LE(p->artist.size(), MediaPlayers::kMaxText);
  EXPECT_TRUE(p->artist.starts_with("Artist, Artist"));
  EXPECT_EQ(p->length, -1);
  EXPECT_TRUE(p->coverTag.empty());
  // Cover must refuse by itself, even for a caller that ignores the empty coverTag.
  EXPECT_FALSE(players->Cover(id, 64).ok());
  EXPECT_FALSE(players->Seek(id, 0).ok()) << "no track id, no seek";

  struct Case {
    const char* what;
    GVariant* metadata;
    std::string title;  // expected
    bool cover;
    std::string album = "";
  };
  // A 2 x 2 picture with four bytes for each pixel, hence 16 bytes.
  const std::string dataPNG = "data:image/png;base64," + Base64(*encodePNG(rgbaImage{
      .width = 2, .height = 2, .pixels = std::vector<std::uint8_t>(16, 0x80)}));
  GVariantBuilder huge;
  g_variant_builder_init(&huge, G_VARIANT_TYPE("a{sv}"));
  // The album is put first and the title after 100000 other entries. Seeing the album without the
  // title proves that reading stopped somewhere in between.
  g_variant_builder_add(&huge, "{sv}", "xesam:album", g_variant_new_string("early"));
  for (int i = 0; i < 100000; ++i)
    g_variant_builder_add(&huge, "{sv}", ("junk:" + std::to_string(i)).c_str(),
                          g_variant_new_int32(i));
  g_variant_builder_add(&huge, "{sv}", "xesam:title", g_variant_new_string("too far in"));
  Case cases[] = {
      {"a folder's cover beside the track",
       Dict({{"xesam:title", g_variant_new_string("Folder")},
             {"xesam:url", g_variant_new_string(track.c_str())},
             {"mpris:artUrl",
              g_variant_new_string(FileURL(dir.Path("music/my%20cover.jpg")).c_str())}}),
       "Folder", true},
      {"a link to /etc/passwd beside the track",
       Dict({{"xesam:title", g_variant_new_string("Link")},
             {"xesam:url", g_variant_new_string(track.c_str())},
             {"mpris:artUrl", g_variant_new_string(FileURL(dir.Path("music/link.jpg")).c_str())}}),
       "Link", false},
      {"a FIFO beside the track",
       Dict({{"xesam:title", g_variant_new_string("Fifo")},
             {"xesam:url", g_variant_new_string(track.c_str())},
             {"mpris:artUrl", g_variant_new_string(FileURL(dir.Path("music/fifo.jpg")).c_str())}}),
       "Fifo", false},
      {"an address on the web",
       Dict({{"xesam:title", g_variant_new_string("Web")},
             {"mpris:artUrl", g_variant_new_string("http://127.0.0.1:9/cover.jpg")}}),
       "Web", false},
      {"a picture the player handed over",
       Dict({{"xesam:title", g_variant_new_string("Data")},
             {"mpris:artUrl", g_variant_new_string(dataPNG.c_str())}}),
       "Data", true},
      {"values of the wrong types",
       Dict({{"xesam:title", g_variant_new_int32(5)},
             {"xesam:artist", g_variant_new_double(1.5)},
             {"mpris:length", g_variant_new_string("long")},
             {"mpris:artUrl", g_variant_new_boolean(TRUE)}}),
       "", false},
      // Only its first entries are read.
      {"a dictionary of 100000 entries", g_variant_builder_end(&huge), "", false, "early"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.Set(c.metadata);
    // The previous case's track stays visible until the update arrives, so all the fields are
    // matched together. The last two cases both expect an empty title, and there the album "early"
    // tells the new state from the old.
    auto now = watch.Until([&](const Player& p) {
      return p.title == c.title && p.album == c.album && p.artist.empty() &&
             !p.coverTag.empty() == c.cover;
    });
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(!now->coverTag.empty(), c.cover);
    auto cover = players->Cover(id, 64);
    // The tag and the picture must agree: a cover that is announced can be drawn, and one that is
    // not gives an error.
    EXPECT_EQ(cover.ok(), c.cover) << (cover.ok() ? "" : cover.error().message());
    if (cover.ok()) {
      EXPECT_TRUE(decodePNG(*cover).ok());
    }
  }
  // Metadata that is not a dictionary at all empties the track.
  fake.Set(Dict({{"xesam:title", g_variant_new_string("Before")}}));
  ASSERT_TRUE(watch.Until([](const Player& p) { return p.title == "Before"; }));
  fake.Set(g_variant_new_string("not a dictionary"));
  ASSERT_TRUE(watch.Until([](const Player& p) { return p.title.empty() && p.album.empty(); }));

  fake.VanishMidUpdate();
  EXPECT_TRUE(watch.UntilEmpty());
  // A cover must not be served for a player that has left the bus.
  EXPECT_FALSE(players->Cover(id, 64).ok());
}

TEST(MprisTest, WithoutABusNowIsEmptyUntilTheBusComes) {
  testkit::TempDir dir;
  // Nothing listens at this path yet. The bus is started on the same address further down, so the
  // players need not be made anew.
  const std::string address = "unix:path=" + dir.Path("bus");
  auto players = NewMprisPlayers(address, VELTRANO_BIN);
  Watch watch(*players);
  // Checked without waiting: Now() has to answer even though there is no bus.
  EXPECT_TRUE(players->Now().players.empty());
  auto c = players->Control("", MediaCommand::play);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("no media players"), std::string::npos) << c.error().message();

  testing::PrivateBus bus;
  if (auto why = bus.Start(address); !why.empty()) GTEST_SKIP() << why;
  // Made after the bus is up, since its constructor tries to connect just once.
  FakePlayer fake(bus.Address());
  ASSERT_TRUE(fake.ok());
  // The players may reconnect before or after this signal. If after, the title has to come from
  // reading the property.
  fake.Set(Dict({{"xesam:title", g_variant_new_string("Late")}}));
  // Looked for again within the retry.
  EXPECT_TRUE(watch.Until([](const Player& p) { return p.title == "Late"; }));
}

}  // namespace
}  // namespace veltrano::platform
