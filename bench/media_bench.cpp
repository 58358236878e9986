// How soon a change made on the PC reaches the change notice: a volume set
// with pactl (through the libpulse mixer and through the pactl one), and a
// track change in mpv asked for over its own control socket. Everything runs
// on a private bus and a private null sink that this program starts.
//
// Beside each latency, its anchor in the same run: how long the outside
// program took to finish its own work (pactl to exit; for mpv, its
// PropertiesChanged signal seen on the bus by a watcher of the bench's own).
// A notice that comes within about that time shows that nothing is waiting
// on a poll.
#ifdef __linux__
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

#include "bench/percentile.h"
#include "internal/platform/media/mpris_linux.h"
#include "internal/platform/media/pulse_linux.h"
#include "internal/platform/media/testing_media_linux.h"
#include "internal/testkit/files.h"

namespace {

using namespace veltrano::platform;
using clk = std::chrono::steady_clock;

// Keeps the fraction: a duration of 1500 microseconds gives 1.5, not 1.
double Ms(clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The time at which `ok` first held for something the listener saw.
class Arrival {
 public:
  // The predicate runs with mu_ held, and is skipped unless a round is armed and still has no
  // time. The first match after Expect therefore fixes the time, and later notices of the same
  // value cannot move it. The predicate must not call back into this Arrival, since mu_ is not
  // recursive.
  void Saw(const std::function<bool()>& ok) {
    std::lock_guard lk(mu_);
    if (want_ && !at_ && ok()) {
      at_ = clk::now();
      cv_.notify_all();
    }
  }
  // Arms a round and drops the time of the last one. Set the wanted value before calling this, and
  // start the change after it: a notice that comes before arming is not recorded.
  void Expect() {
    std::lock_guard lk(mu_);
    want_ = true;
    at_.reset();
  }
  // Gives the matching notice up to 3 seconds, then disarms. The predicate on at_ also covers a
  // notice that came before this call, so nothing is lost by waiting late. Empty means that no
  // match came in time.
  std::optional<clk::time_point> Wait() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(3), [&] { return at_.has_value(); });
    want_ = false;
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool want_ = false;
  std::optional<clk::time_point> at_;
};

// The ratio compares the medians: 6 ms of notice against 5 ms of anchor prints 1.20. With no
// samples the percentiles are NaN, and so is the ratio.
void Row(const char* what, std::vector<double> notice, std::vector<double> anchor) {
  const double n50 = bench::PercentileOf(notice, 50), n95 = bench::PercentileOf(notice, 95);
  const double a50 = bench::PercentileOf(anchor, 50), a95 = bench::PercentileOf(anchor, 95);
  std::printf("| %-34s | %4zu | %7.2f | %7.2f | %7.2f | %7.2f | %5.2f |\n", what, notice.size(), n50,
              n95, a50, a95, n50 / a50);
}

void Levels(Mixer& m, const char* what, int rounds) {
  // Atomic because the change callback reads it on whatever thread the mixer calls from, while the
  // loop below writes it.
  std::atomic<int> want{-1};
  Arrival arrival;
  m.OnChange([&](veltrano::platform::Volume v) { arrival.Saw([&] { return v.percent == want; }); });
  std::vector<double> notice, anchor;
  for (int i = 0; i < rounds; ++i) {
    // Steps through levels from 10 to 89: 10, 47, 84, 41 and so on. As 37 and 80 share no factor,
    // no level comes back within 80 rounds, so a late notice from an earlier round does not match
    // the new target.
    const int level = 10 + (i * 37) % 80;
    // Setting the level the sink already has would change nothing, and the round would wait out
    // the full timeout.
    if (auto now = m.Get(); now.ok() && now->percent == level) continue;
    want = level;
    arrival.Expect();
    // Taken before the child starts, so notice and anchor both include the cost of launching
    // pactl.
    const auto t0 = clk::now();
    testing::Child pactl;
    pactl.Start({"pactl", "set-sink-volume", "@DEFAULT_SINK@", std::to_string(level) + "%"});
    int status = 0;
    ::waitpid(pactl.pid(), &status, 0);
    const auto exited = clk::now();
    // The callback stamped its own time, so waiting for pactl first does not inflate the notice.
    // It may even be earlier than the exit, which gives a ratio below 1.
    const auto at = arrival.Wait();
    if (!at) {
      std::printf("%s: no notice for %d%%\n", what, level);
      continue;
    }
    notice.push_back(Ms(*at - t0));
    anchor.push_back(Ms(exited - t0));
  }
  // The callback refers to want and arrival, which end with this function, so it is replaced
  // before they go.
  m.OnChange({});
  Row(what, notice, anchor);
}

// One command to mpv's JSON control socket; returns when it answered.
bool MpvCommand(const std::string& socket, const std::string& json) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  // Each later step runs only if the ones before it succeeded, while the close below is reached
  // either way.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // The control protocol is line based: mpv acts on a command once its newline arrives.
  const std::string line = json + "\n";
  ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  char buf[512];
  ok = ok && ::read(fd, buf, sizeof buf) > 0;
  ::close(fd);
  return ok;
}

// The time of the latest PropertiesChanged on the bus, seen by a connection
// and thread of its own.
class BusWatch {
 public:
  explicit BusWatch(const std::string& address) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    // The address is captured by value, because the caller's string need not outlive this
    // constructor while the thread is still connecting.
    thread_ = std::thread([this, address] {
      // GDBus delivers signals to the context that is the thread's default when subscribing, so
      // this must come before the subscription. Otherwise the handler would not run in this loop.
      g_main_context_push_thread_default(ctx_);
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      // Without a connection the loop still runs, so the destructor can stop it in the usual way.
      // Last then stays at its initial value and the rounds count as missed.
      if (conn_ != nullptr)
        g_dbus_connection_signal_subscribe(
            conn_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            "/org/mpris/MediaPlayer2", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer self) {
              auto* w = static_cast<BusWatch*>(self);
              std::lock_guard lk(w->mu_);
              w->last_ = clk::now();
            },
            this, nullptr);
      g_main_loop_run(loop_);
      if (conn_ != nullptr) g_object_unref(conn_);
      g_main_context_pop_thread_default(ctx_);
    });
  }
  ~BusWatch() {
    // The quit is posted as a source instead of being called directly. A direct quit before the
    // thread reaches g_main_loop_run would be lost and the join would hang; an attached source
    // waits until the loop runs.
    GSource* src = g_idle_source_new();
    g_source_set_callback(
        src, [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(src, ctx_);
    g_source_unref(src);
    // The thread uses the loop and context until it ends, so they are released after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  clk::time_point Last() {
    std::lock_guard lk(mu_);
    return last_;
  }

 private:
  GMainContext* ctx_;
  GMainLoop* loop_;
  GDBusConnection* conn_ = nullptr;
  std::mutex mu_;
  // Starts at the clock's epoch, which reads as older than a round's start until a signal is seen.
  clk::time_point last_{};
  std::thread thread_;
};

void Tracks(const std::string& bus, const std::string& dir, int rounds) {
  const std::string socket = dir + "/mpv.sock";
  testing::Child mpv;
  // The titles tell the two tracks apart, and the endless playlist lets playlist-next wrap from
  // the second back to the first, for any number of rounds.
  if (!testing::MakeTone(dir + "/a.ogg", "Tone A", "Bench", 60) ||
      !testing::MakeTone(dir + "/b.ogg", "Tone B", "Bench", 60) ||
      !mpv.Start({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "mpv", "--no-config", "--no-video",
                  "--ao=pulse", "--really-quiet", "--loop-playlist=inf",
                  "--input-ipc-server=" + socket, "--script=" + testing::MprisPlugin(),
                  dir + "/a.ogg", dir + "/b.ogg"})) {
    std::printf("mpv does not start\n");
    return;
  }
  BusWatch signals(bus);
  auto players = NewMprisPlayers(bus);
  std::string want;
  std::mutex wantMu;
  Arrival arrival;
  players->OnChange([&] {
    const NowPlaying now = players->Now();
    arrival.Saw([&] {
      std::lock_guard lk(wantMu);
      return !now.players.empty() && now.players.front().title == want;
    });
  });
  // Waits up to 100 times 50 ms, about 5 seconds, for the player to show up with a title, so that
  // the first round knows which track it starts from.
  for (int i = 0; i < 100; ++i) {
    auto now = players->Now();
    if (!now.players.empty() && !now.players.front().title.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<double> notice, anchor;
  for (int i = 0; i < rounds; ++i) {
    const auto now = players->Now();
    if (now.players.empty()) break;
    {
      std::lock_guard lk(wantMu);
      // The target is the other track: from "Tone A" it is "Tone B", and from any other title
      // "Tone A". It is set before arming, so a repeated notice of the current track does not
      // count.
      want = now.players.front().title == "Tone A" ? "Tone B" : "Tone A";
    }
    arrival.Expect();
    const auto t0 = clk::now();
    const bool ok = MpvCommand(socket, R"({"command":["playlist-next"]})");
    const auto at = arrival.Wait();
    // The watcher's signal may be a moment behind the notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto signalled = signals.Last();
    // A signal older than t0 belongs to an earlier round. Such a round adds to neither list, which
    // keeps notices and anchors paired.
    if (!ok || !at || signalled < t0) {
      std::printf("mpv: no notice of the track change\n");
      continue;
    }
    notice.push_back(Ms(*at - t0));
    anchor.push_back(Ms(signalled - t0));
  }
  players->OnChange({});
  Row("track change in mpv -> notice", notice, anchor);
}

}  // namespace

int main() {
  veltrano::testkit::TempDir dir;
  testing::PrivateBus bus;
  testing::PrivateSound sound;
  // Both starts run, bus first, before either result is looked at. A non-empty string is the
  // reason for skipping, and a skip exits with 0.
  for (const std::string& why : {bus.Start(), sound.Start(dir.Path())})
    if (!why.empty()) {
      std::printf("media_bench: skipped: %s\n", why.c_str());
      return 0;
    }
  std::printf("Change notices, in milliseconds from the change's start; the anchor is the outside\n"
              "program's own time (pactl to exit; mpv's signal seen on the bus).\n\n");
  std::printf("| %-34s | %4s | %7s | %7s | %7s | %7s | %5s |\n", "change", "n", "p50", "p95",
              "anch50", "anch95", "ratio");
  std::printf("|%s|------|---------|---------|---------|---------|-------|\n",
              std::string(36, '-').c_str());
  constexpr int kRounds = 60;
  if (auto m = NewPulseMixer()) {
    // Allows the mixer about a second, 50 times 20 ms, to give its first good reading.
    for (int i = 0; i < 50 && !m->Get().ok(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Levels(*m, "pactl volume -> notice (libpulse)", kRounds);
  }
  {
    auto m = NewPactlMixer("pactl");
    Levels(*m, "pactl volume -> notice (pactl)", kRounds);
  }
  if (testing::HaveProgram("mpv") && !testing::MprisPlugin().empty() &&
      testing::HaveProgram("sox"))
    Tracks(bus.Address(), dir.Path(), kRounds);
  else
    std::printf("track changes skipped: mpv, mpv-mpris or sox is not installed\n");
  return 0;
}
#else
#include <cstdio>
int main() {
  std::printf("media_bench: Linux only\n");
  return 0;
}
#endif
