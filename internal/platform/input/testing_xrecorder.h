// An X client for tests that records what the pointer does on a private X
// server: a window over the whole screen that notes motion and button
// events, with pointer acceleration off so that moves arrive as sent.
#pragma once

#include <X11/Xlib.h>
#undef Status

#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace veltrano::platform {

class xRecorder {
 public:
  // Opens `display`, puts the window up and the pointer at (100, 100).
  bool start(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return false;
    const int screen = DefaultScreen(d_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask;
    w_ = XCreateWindow(d_, RootWindow(d_, screen), 0, 0,
                       static_cast<unsigned>(DisplayWidth(d_, screen)),
                       static_cast<unsigned>(DisplayHeight(d_, screen)), 0, CopyFromParent,
                       InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(d_, w_);
    XChangePointerControl(d_, True, True, 1, 1, 0);
    XSync(d_, False);
    // The window is up once it can be warped into.
    for (int i = 0; i < 100; ++i) {
      XWarpPointer(d_, None, w_, 0, 0, 0, 0, 100, 100);
      XSync(d_, False);
      Window root, child;
      int rx, ry, wx, wy;
      unsigned mask;
      if (XQueryPointer(d_, w_, &root, &child, &rx, &ry, &wx, &wy, &mask) && wx == 100 &&
          wy == 100)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain(std::chrono::milliseconds(50));
    return true;
  }
  ~xRecorder() {
    if (d_) XCloseDisplay(d_);
  }

  // The events that arrive within `wait` of quiet: "motion X Y" (only the
  // last of a run), "press N", "release N".
  std::vector<std::string> drain(std::chrono::milliseconds wait) {
    std::vector<std::string> out;
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    for (;;) {
      while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == MotionNotify) {
          const std::string m =
              "motion " + std::to_string(e.xmotion.x) + " " + std::to_string(e.xmotion.y);
          if (!out.empty() && out.back().rfind("motion ", 0) == 0)
            out.back() = m;
          else
            out.push_back(m);
        } else if (e.type == ButtonPress || e.type == ButtonRelease) {
          out.push_back((e.type == ButtonPress ? "press " : "release ") +
                        std::to_string(e.xbutton.button));
        }
      }
      if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      XEventsQueued(d_, QueuedAfterReading);
    }
    return out;
  }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

}  // namespace veltrano::platform
