// Word from the system that the PC has woken from sleep.
//
// After a sleep the Wi-Fi may have given the PC another address, a listener
// may have lost its socket, and the clock may have jumped past the server
// certificate's renewal date. The application checks all three at once on
// this word instead of waiting for its next poll.
//
// Linux: logind's PrepareForSleep(false) signal on the system bus, accepted
// only from the owner of org.freedesktop.login1, through GLib's D-Bus
// client, which is loaded when the watch starts (GLib comes with the desktop
// the tray needs; without it there is no watch and the poll remains).
// Windows: WM_POWERBROADCAST (PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND)
// to a hidden window of the watch's own thread.
//
// Thread safety: both callbacks run on the watch's own thread, never after
// the destructor has returned.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/base/result.h"

namespace veltrano::app {

class ResumeWatch {
 public:
  struct Options {
    // Called after each wake-up.
    std::function<void()> onResume;
    // Called once: OK when the watch is in place, or why there is none.
    std::function<void(const ::veltrano::Status&)> onReady;
    // The D-Bus address of the bus to watch (Linux); empty: the system bus.
    std::string bus;
  };

  // Starts the watch on a thread of its own and returns at once.
  static std::unique_ptr<ResumeWatch> Start(Options options);

  // Ends the watch and its thread.
  ~ResumeWatch();
  ResumeWatch(const ResumeWatch&) = delete;
  ResumeWatch& operator=(const ResumeWatch&) = delete;

  struct Impl;

 private:
  explicit ResumeWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::app
