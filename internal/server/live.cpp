/*
 * Callers' threads turn phone input into queue entries under mu_, and a single worker thread takes
 * them off one at a time and hands them to the pointer backend or the action runner with mu_
 * released. Held bits per phone and holder counts per button change together in pressLocked, so
 * overlapping holds by several phones reach the queue as one down and one up. Between events the
 * worker also releases the buttons of phones that fell silent. Functions ending in Locked need mu_
 * held by the caller.
 */
#include "internal/server/live.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace veltrano::server {

namespace {

using Clock = std::chrono::steady_clock;

// A sum of moves stays within what every backend takes in one event.
constexpr int kMaxSum = 32000;

int clampInt(long long v, int limit) {
  return static_cast<int>(std::clamp<long long>(v, -limit, limit));
}

// Gives each button its own bit in phone::held: left 1, right 2, middle 4.
unsigned bit(PointerButton b) { return 1u << static_cast<unsigned>(b); }

const char* name(PointerButton b) {
  switch (b) {
    case PointerButton::left: return "left";
    case PointerButton::right: return "right";
    case PointerButton::middle: return "middle";
  }
  return "?";
}

}  // namespace

liveHub::liveHub(Options o) : o_(std::move(o)) {
  thread_ = std::thread([this] { loop(); });
}

liveHub::~liveHub() {
  {
    // The releases are queued before the flag is set and under the same lock, so they are in
    // queue_ by the time the thread can see stopping_. After the join no lock is needed to drain
    // the queue; moves, scrolls, text and keys left there are dropped.
    std::lock_guard lk(mu_);
    for (auto& [_, p] : phones_) releaseLocked(p);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
  // What the thread left (it stops between events): the releases above
  // still go out, so that nothing stays held after the program.
  for (const event& e : queue_)
    if (e.k == kind::button) apply(e);
}

// Merges only with the newest entry, so order around other input holds: move, button down, move
// stays three entries and a drag starts where it was asked to. A merge neither raises pushed_ nor
// notifies, since the entry it joins was already counted and announced. Sums stop at the limit:
// sixteen waiting moves of 2000 reach 32000 and a seventeenth adds nothing.
void liveHub::pushLocked(event e) {
  if (!queue_.empty()) {
    event& last = queue_.back();
    if (e.k == kind::move && last.k == kind::move) {
      last.dx = clampInt(static_cast<long long>(last.dx) + e.dx, kMaxSum);
      last.dy = clampInt(static_cast<long long>(last.dy) + e.dy, kMaxSum);
      return;
    }
    if (e.k == kind::scroll && last.k == kind::scroll) {
      last.dx = clampInt(static_cast<long long>(last.dx) + e.dx, kMaxSum);
      last.dy = clampInt(static_cast<long long>(last.dy) + e.dy, kMaxSum);
      return;
    }
  }
  queue_.push_back(std::move(e));
  ++pushed_;
  cv_.notify_one();
}

void liveHub::pressLocked(phone& p, PointerButton b, bool down) {
  const bool holds = (p.held & bit(b)) != 0;
  // A repeated down or a stray up changes nothing, so each phone counts at most once in holders_.
  if (holds == down) return;
  int& n = holders_[static_cast<int>(b)];
  if (down) {
    p.held |= bit(b);
    // With two phones pressing left, the count goes 0 to 1 and queues the down, then 1 to 2
    // silently; the first release takes it back to 1 silently and the second to 0, which queues
    // the up.
    if (n++ == 0) pushLocked({kind::button, 0, 0, b, true, {}});
  } else {
    p.held &= ~bit(b);
    if (--n == 0) pushLocked({kind::button, 0, 0, b, false, {}});
  }
}

void liveHub::releaseLocked(phone& p) {
  for (PointerButton b : {PointerButton::left, PointerButton::right, PointerButton::middle})
    pressLocked(p, b, false);
}

void liveHub::Move(std::uint64_t who, int dx, int dy) {
  // Heard locks mu_ itself, and the mutex is not recursive, so this must return before the lock is
  // taken.
  if (dx == 0 && dy == 0) return Heard(who);
  std::lock_guard lk(mu_);
  phones_[who].heard = Clock::now();
  pushLocked({kind::move, clampInt(dx, kMaxMove), clampInt(dy, kMaxMove), {}, false, {}});
}

void liveHub::Button(std::uint64_t who, PointerButton b, bool down) {
  std::lock_guard lk(mu_);
  phone& p = phones_[who];
  p.heard = Clock::now();
  pressLocked(p, b, down);
}

void liveHub::Click(std::uint64_t who, PointerButton b) {
  std::lock_guard lk(mu_);
  phone& p = phones_[who];
  p.heard = Clock::now();
  // A click while another phone holds the button would end that phone's
  // drag: it is left out.
  if (holders_[static_cast<int>(b)] != 0) return;
  // The pair bypasses held and holders_ and is queued under one lock, so no other phone's event
  // can fall between down and up.
  pushLocked({kind::button, 0, 0, b, true, {}});
  pushLocked({kind::button, 0, 0, b, false, {}});
}

void liveHub::Scroll(std::uint64_t who, double dx, double dy) {
  // A NaN or infinity added to the running fractions would stay there and spoil every later scroll
  // of this phone.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return Heard(who);
  std::lock_guard lk(mu_);
  phone& p = phones_[who];
  p.heard = Clock::now();
  // Fractions of a unit stay with the phone until they add up to one.
  p.scrollX += std::clamp(dx, -kMaxScroll, kMaxScroll);
  p.scrollY += std::clamp(dy, -kMaxScroll, kMaxScroll);
  // Truncation goes toward zero, so both directions behave alike: two scrolls of 0.6 make 1.2,
  // send 1 and keep 0.2; two of -0.6 send -1 and keep -0.2.
  const double wx = std::trunc(p.scrollX), wy = std::trunc(p.scrollY);
  p.scrollX -= wx;
  p.scrollY -= wy;
  if (wx == 0 && wy == 0) return;
  pushLocked({kind::scroll, static_cast<int>(wx), static_cast<int>(wy), {}, false, {}});
}

void liveHub::Type(std::uint64_t who, std::string text) {
  std::lock_guard lk(mu_);
  phones_[who].heard = Clock::now();
  pushLocked({kind::text, 0, 0, {}, false, std::move(text)});
}

void liveHub::Keys(std::uint64_t who, std::string combo) {
  std::lock_guard lk(mu_);
  phones_[who].heard = Clock::now();
  pushLocked({kind::keys, 0, 0, {}, false, std::move(combo)});
}

void liveHub::Heard(std::uint64_t who) {
  std::lock_guard lk(mu_);
  phones_[who].heard = Clock::now();
}

void liveHub::Left(std::uint64_t who) {
  std::lock_guard lk(mu_);
  auto it = phones_.find(who);
  if (it == phones_.end()) return;
  releaseLocked(it->second);
  phones_.erase(it);
}

// applied_ rises only after apply returns, so equality means the last event is finished, not
// merely taken off the queue. Events queued during the wait count too and prolong it.
bool liveHub::WaitApplied(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return appliedCv_.wait_for(lk, timeout, [&] { return applied_ == pushed_; });
}

void liveHub::loop() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (queue_.empty()) {
      // Only a held button needs the clock, and only until the moment its
      // phone's silence runs out: an idle hub sleeps until asked.
      std::optional<Clock::time_point> due;
      // Heard does not wake the thread, so this deadline may be out of date when it fires. With
      // stuck at 900 ms and a ping 300 ms into the wait, the thread wakes at 901, finds 601 ms of
      // silence, releases nothing and computes a new deadline.
      for (const auto& [who, p] : phones_)
        if (p.held != 0 && (!due || p.heard + o_.stuck < *due)) due = p.heard + o_.stuck;
      const auto wake = [&] { return stopping_ || !queue_.empty(); };
      if (due) {
        // Just past the moment, so that the silence is over when it is looked at.
        cv_.wait_until(lk, *due + std::chrono::milliseconds(1), wake);
      } else {
        cv_.wait(lk, wake);
      }
      if (stopping_) break;
    }
    if (!queue_.empty()) {
      // Taken off before unlocking, so a move arriving during apply starts a new entry instead of
      // changing the one in use.
      event e = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      apply(e);
      lk.lock();
      ++applied_;
      appliedCv_.notify_all();
    }
    // A phone that holds a button and has said nothing for a while has lost
    // its link mid-drag: nothing may stay pressed.
    const auto now = Clock::now();
    std::vector<std::uint64_t> silent;
    for (auto& [who, p] : phones_) {
      if (p.held == 0 || now - p.heard <= o_.stuck) continue;
      // Clears held but keeps the phone's entry, so it is reported once per silence. The ups are
      // only queued here and get applied on the next rounds.
      releaseLocked(p);
      silent.push_back(who);
      if (o_.log) o_.log("live: released the buttons of a silent phone");
    }
    if (!silent.empty() && o_.released) {
      // The callback runs unlocked, so it may call back into the hub; the ids were copied because
      // phones_ can change meanwhile.
      lk.unlock();
      for (std::uint64_t who : silent) o_.released(who);
      lk.lock();
    }
  }
}

// Runs without mu_, on the hub's thread or in the destructor after the join, so calls never
// overlap and lastError_ needs no lock. A success clears lastError_, so the same failure is logged
// again if it returns afterwards. Text and keys are dropped silently when no run function is set.
void liveHub::apply(const event& e) {
  Status st;
  switch (e.k) {
    case kind::move:
      if (!o_.pointer) return note(Errorf("no pointer input on this PC"), "move");
      st = o_.pointer->Move(e.dx, e.dy);
      return note(st, "move");
    case kind::button:
      if (!o_.pointer) return note(Errorf("no pointer input on this PC"), "button");
      st = o_.pointer->Button(e.b, e.down);
      return note(st, fmt::format("{} button {}", name(e.b), e.down ? "down" : "up"));
    case kind::scroll:
      if (!o_.pointer) return note(Errorf("no pointer input on this PC"), "scroll");
      st = o_.pointer->Scroll(e.dx, e.dy);
      return note(st, "scroll");
    case kind::text:
    case kind::keys: {
      if (!o_.run) return;
      actions::Action a;
      a.Type = e.k == kind::text ? "text" : "keys";
      a.Target = e.text;
      st = o_.run(a);
      return note(st, e.k == kind::text ? "typing" : "keys");
    }
  }
}

void liveHub::note(const Status& st, std::string_view what) {
  if (st.ok()) {
    lastError_.clear();
    return;
  }
  std::string line = fmt::format("live: {}: {}", what, st.error().message());
  if (line == lastError_) return;
  lastError_ = line;
  if (o_.log) o_.log(line);
}

}  // namespace veltrano::server
