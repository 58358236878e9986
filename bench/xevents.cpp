// An X client for the touchpad benchmarks: a window over the whole screen
// that holds the keyboard focus and prints, one line each, every pointer
// motion, button and key press it receives, stamped with the time it was
// read (CLOCK_MONOTONIC, the clock of node's process.hrtime):
//
//   <ns> motion X Y
//   <ns> press N | <ns> release N
//   <ns> key KEYSYM          (the key's keysym name, e.g. "a", "Return")
//
// It prints "ready X Y" once the window is up and the pointer is at (X, Y),
// the middle of the screen, with pointer acceleration off so that moves
// arrive as sent. It ends when its input is closed.
//
//   bench_xevents DISPLAY
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

long long monoNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_xevents DISPLAY\n");
    return 2;
  }
  Display* d = XOpenDisplay(argv[1]);
  if (!d) {
    std::fprintf(stderr, "bench_xevents: cannot open display %s\n", argv[1]);
    return 1;
  }
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask;
  const Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
  XMapRaised(d, w);
  XChangePointerControl(d, True, True, 1, 1, 0);
  XSync(d, False);
  const int cx = width / 2, cy = height / 2;
  // The window is up once it can be warped into and given the focus.
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    XWarpPointer(d, None, w, 0, 0, 0, 0, cx, cy);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    Window root, child, focus;
    int rx, ry, wx, wy, revert;
    unsigned mask;
    XGetInputFocus(d, &focus, &revert);
    up = XQueryPointer(d, w, &root, &child, &rx, &ry, &wx, &wy, &mask) && wx == cx && wy == cy &&
         focus == w;
    if (!up) usleep(10000);
  }
  if (!up) {
    std::fprintf(stderr, "bench_xevents: the window did not come up\n");
    return 1;
  }
  // What the warp and the mapping produced is not input.
  XSync(d, True);
  std::printf("ready %d %d\n", cx, cy);
  std::fflush(stdout);

  pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      const long long at = monoNanos();
      switch (e.type) {
        case MotionNotify:
          std::printf("%lld motion %d %d\n", at, e.xmotion.x, e.xmotion.y);
          break;
        case ButtonPress:
        case ButtonRelease:
          std::printf("%lld %s %u\n", at, e.type == ButtonPress ? "press" : "release",
                      e.xbutton.button);
          break;
        case KeyPress: {
          char buf[8];
          KeySym sym = NoSymbol;
          XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
          const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
          std::printf("%lld key %s\n", at, name ? name : "?");
          break;
        }
        default:
          break;
      }
    }
    std::fflush(stdout);
    if (poll(p, 2, -1) < 0) break;
    if (p[1].revents != 0) {
      char c;
      if (read(0, &c, 1) <= 0) break;
    }
    if (p[0].revents & (POLLERR | POLLHUP)) break;
  }
  XCloseDisplay(d);
  return 0;
}
