// Connections to an X11 display whose failures are values.
//
// Xlib reports protocol errors through a process-wide handler, and ends the
// whole program when a server goes away. Connections opened here report both
// to their user instead: errors raised while an xErrorScope is open on the
// calling thread are collected for it, and a lost server sets the flag given
// at opening, so the call fails and the next one can open a new connection.
// Other connections in the process keep their old handling.
//
// Besides keys, the one thing asked of the display is turning the monitors
// off. Thread safety: a connection is used by one thread at a time.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "internal/base/result.h"

typedef struct _XDisplay Display;

namespace veltrano::platform {

// Opens `name` (empty: $DISPLAY) for `purpose` ("keyboard input"), which the
// errors name. A lost server sets `broken`, which must outlive the
// connection; once it is set, the connection must not be touched again.
Result<Display*> openXDisplay(const std::string& name, std::string_view purpose,
                              std::atomic<bool>* broken);

// Collects the errors the server raises on `d` for calls made on this thread
// while it is open.
class xErrorScope {
 public:
  explicit xErrorScope(Display* d);
  ~xErrorScope();
  xErrorScope(const xErrorScope&) = delete;
  xErrorScope& operator=(const xErrorScope&) = delete;

  // The first error code raised; 0 when none was.
  int error() const;
};

// The server's own words for an error code.
std::string xErrorText(Display* d, int code);

// Turns the monitors of display `name` (empty: $DISPLAY) off through its
// power management (DPMS).
Status TurnMonitorsOff(const std::string& name);

}  // namespace veltrano::platform
