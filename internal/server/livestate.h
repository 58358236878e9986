// What phones are told of the PC as it changes, over their live
// connections: the deck (its revision, the pause switch and the library's
// generation), what is playing and the master volume.
//
// stateHub follows the configuration store's change notice, the media
// players' and the mixer's own change notices, and composes one small JSON
// message per kind on one thread of its own. A message is published only
// when it differs from the last of its kind, keyed by its kind, so that a
// slow phone gets only the newest of each (httpx::WebSocket::Send). A phone
// that joins gets the latest of every kind first, from the same thread, so
// that nothing older can overtake what it was sent.
//
// PC to phone:
//   {"t":"deck","rev":7,"paused":false,"lib":3}
//   {"t":"input"}   or {"t":"input","refused":"Veltrano is paused on the PC"}
//                   whether the PC takes the phone's pointer and keys now
//   {"t":"volume","percent":40,"muted":false}    or {"t":"volume","none":true}
//   {"t":"media","players":[{"id":"…","name":"mpv","title":"…","artist":"…",
//     "state":"playing","pos":1200,"len":180000,"rate":1,"seek":true,
//     "next":true,"prev":true,"cover":"…"}]}     or {"t":"media","off":true}
// Positions are milliseconds at the moment the message was made; the most
// recently active player comes first. With "Show what's playing on phones"
// off, the only media message says "off"; titles never reach the log.
//
// The hub also runs slow work for the connections (a player's control, a
// seek, the volume), so that no network thread waits on a bus.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/actions/platform.h"
#include "internal/config/store.h"
#include "internal/platform/media/media.h"

namespace veltrano::server {

class stateHub {
 public:
  using Clock = std::chrono::steady_clock;
  // Sends one message with its key to one phone.
  using Sender = std::function<void(const std::string& key, const std::string& text)>;

  struct Options {
    // Followed from the start; required. The hub reads the configuration
    // through `config` when given (a store that may be replaced), else here.
    config::Store* store = nullptr;
    std::function<std::shared_ptr<const config::Config>()> config;
    std::shared_ptr<platform::MediaPlayers> players;  // optional
    std::shared_ptr<platform::Mixer> mixer;           // optional
    // The library's generation; optional.
    std::function<std::uint64_t()> library;
    // Called on the hub's thread after the configuration changed and at the
    // times asked for with SweepAt (the server's checks of its connections).
    std::function<void()> sweep;
  };

  explicit stateHub(Options o);
  ~stateHub();
  stateHub(const stateHub&) = delete;
  stateHub& operator=(const stateHub&) = delete;

  // A phone that may be told: it gets `first` (unkeyed, when not empty),
  // the latest message of every kind, then every change, until Leave. All
  // of it goes from the hub's thread, in this order: a message that the
  // connection's own thread sent first could be overtaken.
  void Join(std::uint64_t who, Sender send, std::string first = {});
  void Leave(std::uint64_t who);

  // Something changed that the hub does not watch itself (the library).
  void Poke();
  // Runs sweep once more at about `at`.
  void SweepAt(Clock::time_point at);
  // Runs `job` on the hub's thread, after what is queued.
  void Do(std::function<void()> job);

  // The player whose current cover has this tag, when what is playing may
  // be shown; empty otherwise.
  std::string CoverPlayer(const std::string& tag);

  // Waits until every change noticed so far has been published (tests and
  // benchmarks); false on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // The messages as they are sent (tests).
  static std::string DeckMessage(std::int64_t rev, bool paused, std::uint64_t lib);
  static std::string InputMessage(std::string_view refused);
  static std::string VolumeMessage(const Result<platform::Volume>& v);
  static std::string MediaMessage(const platform::NowPlaying& now, bool show,
                                  Clock::time_point at);

 private:
  void loop();
  void notice(unsigned what);
  void publish(const std::string& key, std::string text);

  // The store's listener reaches the hub through this, so that the hub
  // need not outlive the store nor the store the hub.
  struct link {
    std::mutex mu;
    stateHub* hub = nullptr;
  };
  std::shared_ptr<link> link_ = std::make_shared<link>();

  Options o_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  unsigned dirty_ = 0;  // bits: what changed and is not yet published
  bool busy_ = false;   // the thread works on what it took
  std::condition_variable idleCv_;
  std::optional<platform::Volume> volume_;  // the mixer's last word, if it gave one
  std::deque<std::function<void()>> jobs_;
  std::vector<Clock::time_point> sweeps_;
  std::map<std::uint64_t, Sender> phones_;
  struct joiner {
    std::uint64_t who;
    Sender send;
    std::string first;
  };
  std::vector<joiner> joining_;
  std::map<std::string, std::string> latest_;  // key to text
  std::map<std::string, std::string> covers_;  // cover tag to player, while shown
  std::thread thread_;

  // Read and written on the hub's thread only.
  std::optional<platform::NowPlaying> lastNow_;
  bool lastShow_ = true;
};

// Why the PC does not take a phone's pointer and keyboard input now, or
// empty when it does (paused, or phone input turned off).
std::string_view InputRefusal(const config::Settings& s);

// The engine's way to the players and the mixer: media keys and volume
// actions act on them, and fall back to keys where neither is there. Either
// may be null.
std::shared_ptr<actions::MediaControl> NewMediaControl(
    std::shared_ptr<platform::MediaPlayers> players, std::shared_ptr<platform::Mixer> mixer);

}  // namespace veltrano::server
