// The live connection's PC side: what a phone's touchpad and live keyboard
// need of the PC, and the one place where their input is applied.
//
// Pointer is the small interface the live connection declares; the
// platform's backends (XTest, a uinput virtual pointer, SendInput) serve it.
//
// liveHub applies the input of every phone connected at the time, in the
// order it arrived, on one thread of its own, so that a slow injection
// never holds up a connection's reading. Pointer motion is coalesced: moves
// that arrive while the last one is being applied are summed into one, so
// the pointer goes where the phones have asked by now and never works
// through stale moves. Scrolling is summed the same way. The pointer is
// shared, but each phone's buttons are its own: a button is held while any
// phone holds it, and a phone's buttons are released when it leaves or,
// mid-drag, goes silent for longer than Options::stuck (at that moment,
// not at the next look).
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
#include <string>
#include <string_view>
#include <thread>

#include "internal/actions/action.h"
#include "internal/base/result.h"

namespace veltrano::server {

enum class PointerButton { left = 0, right = 1, middle = 2 };

class Pointer {
 public:
  virtual ~Pointer() = default;
  // Moves the pointer by whole pixels, right and down positive.
  virtual Status Move(int dx, int dy) = 0;
  virtual Status Button(PointerButton b, bool down) = 0;
  // Scrolls by 1/120 of a wheel notch: dy > 0 away from the user (up), dx >
  // 0 to the right. A backend that only scrolls whole notches keeps the
  // remainder for the next call.
  virtual Status Scroll(int dx, int dy) = 0;
};

class liveHub {
 public:
  struct Options {
    // May be null: pointer input is then refused with a log line.
    std::shared_ptr<server::Pointer> pointer;
    // Types text ("text" actions) and presses keys ("keys" actions) through
    // the engine, so that every keyboard layout keeps working.
    std::function<Status(const actions::Action&)> run;
    std::function<void(const std::string&)> log;
    // Silence of a phone holding a button after which it is released. A
    // phone pings every 300 ms while it holds one, so this is three missed
    // pings, and a link lost mid-drag lets go within a second.
    std::chrono::milliseconds stuck{900};
    // Told, from the hub's thread, which phone's buttons went up for its
    // silence, so that the phone stops showing a drag; may be empty.
    std::function<void(std::uint64_t)> released;
  };

  // Limits of one message's deltas.
  static constexpr int kMaxMove = 2000;      // pixels per move, each way
  static constexpr double kMaxScroll = 2400;  // 1/120 notches per scroll, each way

  explicit liveHub(Options o);
  // Releases every button still held, then stops.
  ~liveHub();
  liveHub(const liveHub&) = delete;
  liveHub& operator=(const liveHub&) = delete;

  // Input of phone connection `who`; deltas are clamped to the limits above.
  void Move(std::uint64_t who, int dx, int dy);
  void Button(std::uint64_t who, PointerButton b, bool down);
  void Click(std::uint64_t who, PointerButton b);
  void Scroll(std::uint64_t who, double dx, double dy);
  void Type(std::uint64_t who, std::string text);
  void Keys(std::uint64_t who, std::string combo);
  // A message from the phone of any kind: it is still there.
  void Heard(std::uint64_t who);
  // The phone's connection is gone: its buttons are released.
  void Left(std::uint64_t who);

  // Waits until everything queued so far has been applied (tests and
  // benchmarks); false on timeout.
  bool WaitApplied(std::chrono::milliseconds timeout);

 private:
  enum class kind { move, button, scroll, text, keys };
  struct event {
    kind k;
    int dx = 0, dy = 0;
    PointerButton b = PointerButton::left;
    bool down = false;
    std::string text;
  };
  struct phone {
    unsigned held = 0;  // bit per PointerButton
    std::chrono::steady_clock::time_point heard;
    double scrollX = 0, scrollY = 0;  // fractions of 1/120 notch not yet sent
  };

  void pushLocked(event e);
  void pressLocked(phone& p, PointerButton b, bool down);
  void releaseLocked(phone& p);
  void loop();
  void apply(const event& e);
  void note(const Status& st, std::string_view what);

  Options o_;
  std::mutex mu_;
  // The thread stops on a flag under mu_, not a stop token: a stop
  // callback's hand-over can lose its wake-up (seen under wine), and the
  // join would wait for ever.
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<event> queue_;
  std::map<std::uint64_t, phone> phones_;
  int holders_[3] = {0, 0, 0};  // phones holding each button
  std::uint64_t pushed_ = 0, applied_ = 0;
  std::condition_variable appliedCv_;
  std::string lastError_;  // the last failure logged, so a flood logs once
  std::thread thread_;
};

}  // namespace veltrano::server
