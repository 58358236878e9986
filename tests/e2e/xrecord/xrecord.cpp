// xrecord DISPLAY: an X client for the browser tests that records what the
// program does to a private X server. A window over the whole screen, with
// the focus and pointer acceleration off, writes one JSON line per event
// on standard output: {"e":"motion","x":..,"y":..}, {"e":"press","b":N},
// {"e":"release","b":N}, {"e":"key","sym":"eacute","text":"é","mods":[..]}
// (key presses only). Each line carries "t", the CLOCK_MONOTONIC time of
// its reading in microseconds, which node's process.hrtime also counts.
// The first line is {"e":"ready","w":..,"h":..}, once the pointer sits in
// the middle of the screen. It ends when standard input (a pipe) closes.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <string>

namespace {

long long now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string mods(unsigned state) {
  std::string out = "[";
  const auto add = [&](const char* n) {
    if (out.size() > 1) out += ',';
    out += quoted(n);
  };
  if (state & ControlMask) add("ctrl");
  if (state & Mod1Mask) add("alt");
  if (state & ShiftMask) add("shift");
  if (state & Mod4Mask) add("super");
  return out + "]";
}

void line(const std::string& body) {
  std::printf("{%s,\"t\":%lld}\n", body.c_str(), now());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xrecord DISPLAY\n");
    return 2;
  }
  Display* d = XOpenDisplay(argv[1]);
  if (!d) {
    std::fprintf(stderr, "xrecord: cannot open display %s\n", argv[1]);
    return 1;
  }
  const int screen = DefaultScreen(d);
  const int w = DisplayWidth(d, screen);
  const int h = DisplayHeight(d, screen);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask;
  const Window win = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
  XMapRaised(d, win);
  XChangePointerControl(d, True, True, 1, 1, 0);
  XSync(d, False);
  // Xlib loads its key map at the first lookup and only then hears of
  // changes; the typing side binds spare key codes as it goes.
  XkbKeycodeToKeysym(d, 8, 0, 0);
  for (int i = 0; i < 200; ++i) {
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XWarpPointer(d, None, win, 0, 0, 0, 0, w / 2, h / 2);
    XSync(d, False);
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (XQueryPointer(d, win, &root, &child, &rx, &ry, &wx, &wy, &mask) && wx == w / 2 &&
        wy == h / 2)
      break;
    poll(nullptr, 0, 10);
  }
  // The warps' own motion is not the program's.
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
  line("\"e\":\"ready\",\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h));

  pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
      } else if (e.type == MotionNotify) {
        line("\"e\":\"motion\",\"x\":" + std::to_string(e.xmotion.x) +
             ",\"y\":" + std::to_string(e.xmotion.y));
      } else if (e.type == ButtonPress || e.type == ButtonRelease) {
        line(std::string("\"e\":") + (e.type == ButtonPress ? "\"press\"" : "\"release\"") +
             ",\"b\":" + std::to_string(e.xbutton.button));
      } else if (e.type == KeyPress) {
        char buf[32];
        KeySym ks = NoSymbol;
        XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
        const char* name = XKeysymToString(ks);
        const char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(ks));
        line("\"e\":\"key\",\"sym\":" + quoted(name ? name : "?") +
             ",\"text\":" + quoted(c >= 0x20 && c != 0x7F ? utf8(c) : "") +
             ",\"mods\":" + mods(e.xkey.state));
      }
    }
    if (poll(p, 2, 1000) < 0) break;
    if (p[1].revents & (POLLIN | POLLHUP)) {
      char b[64];
      if (read(0, b, sizeof b) <= 0) break;
    }
    XEventsQueued(d, QueuedAfterReading);
  }
  XCloseDisplay(d);
  return 0;
}
