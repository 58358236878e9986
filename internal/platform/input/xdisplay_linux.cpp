/*
 * Opens X11 connections and turns errors that Xlib delivers through callbacks into values. A scope
 * puts its display in a thread-local slot; the process-wide handler compares against that slot,
 * records a code on a match and otherwise passes the error to the handler installed before.
 * Requests are buffered, so callers must sync inside the scope before they read its error.
 */
#include "internal/platform/input/xdisplay_linux.h"

#include <cstdlib>
#include <mutex>

#include "internal/base/quote.h"

// Xlib defines Status and Bool as macros; they must not leak into our own
// names below.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#undef Status
#undef Bool

namespace veltrano::platform {

namespace {

using veltrano::Status;

// One slot per thread, not a stack: scopes must not nest, because an inner one clears the code and
// its end leaves no display set.
thread_local Display* tDisplay = nullptr;
thread_local int tError = 0;
XErrorHandler gPrevHandler = nullptr;
XIOErrorHandler gPrevIOHandler = nullptr;
std::once_flag gInstallOnce;

int onXError(Display* d, XErrorEvent* e) {
  if (d == tDisplay) {
    if (tError == 0) tError = e->error_code;
    return 0;
  }
  return gPrevHandler ? gPrevHandler(d, e) : 0;
}

void onIOExit(Display*, void* broken) { static_cast<std::atomic<bool>*>(broken)->store(true); }

int onXIOError(Display* d) {
  // Returning lets Xlib go on to the display's exit handler, here onIOExit, which sets the flag.
  if (d == tDisplay) return 0;
  return gPrevIOHandler ? gPrevIOHandler(d) : 0;
}

}  // namespace

xErrorScope::xErrorScope(Display* d) {
  tDisplay = d;
  tError = 0;
}

xErrorScope::~xErrorScope() { tDisplay = nullptr; }

int xErrorScope::error() const { return tError; }

std::string xErrorText(Display* d, int code) {
  char buf[256] = {0};
  XGetErrorText(d, code, buf, sizeof buf);
  return buf;
}

Result<Display*> openXDisplay(const std::string& display, std::string_view purpose,
                              std::atomic<bool>* broken) {
  std::string name = display;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    name = env ? env : "";
  }
  if (name.empty()) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
      return Errorf(
          "{} needs an X11 display, and this Wayland session has none (DISPLAY is not set)",
          purpose);
    return Errorf("{} needs an X11 session, and none is running (DISPLAY is not set)", purpose);
  }
  // Once only: a second installation would save our own handlers as the previous ones, and they
  // would then call themselves without end.
  std::call_once(gInstallOnce, [] {
    gPrevHandler = XSetErrorHandler(onXError);
    gPrevIOHandler = XSetIOErrorHandler(onXIOError);
  });
  Display* d = XOpenDisplay(name.c_str());
  if (!d)
    return Errorf(
        "cannot open the X11 display {} for {} \u2014 is the session running and may this user "
        "use it?",
        Quote(name), purpose);
  // Replaces Xlib's default exit handler, which ends the process.
  XSetIOErrorExitHandler(d, onIOExit, broken);
  return d;
}

Status TurnMonitorsOff(const std::string& name) {
  std::atomic<bool> broken{false};
  VT_ASSIGN_OR_RETURN(Display * d, openXDisplay(name, "turning the monitors off", &broken));
  xErrorScope scope(d);
  Status result = OK();
  int ev = 0, err = 0;
  if (!DPMSQueryExtension(d, &ev, &err) || !DPMSCapable(d)) {
    result = Error("this X11 display cannot turn its monitors off (it has no DPMS support)");
  } else {
    DPMSEnable(d);
    DPMSForceLevel(d, DPMSModeOff);
    // Waits until the server has handled both requests, so a refusal has reached the scope before
    // the check.
    XSync(d, 0);
    if (scope.error() != 0)
      result = Errorf("the X11 display refused to turn the monitors off ({})",
                      xErrorText(d, scope.error()));
  }
  // A lost connection must not be touched again, not even to free it.
  if (broken) return Error("the connection to the X11 display was lost");
  XCloseDisplay(d);
  return result;
}

}  // namespace veltrano::platform
