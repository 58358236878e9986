/*
 * Turns each pointer operation into a list of mouse records and passes it to the injected send
 * function in one call. The builders are pure; send alone takes the lock and judges the returned
 * count.
 */
#include "internal/platform/input/wpointer.h"

namespace veltrano::platform {

namespace {

mouseRecord record(std::uint32_t flags, int dx = 0, int dy = 0, int data = 0) {
  mouseRecord r;
  r.mi.dx = dx;
  r.mi.dy = dy;
  // The cast keeps a negative delta's bits: -120 is stored as 0xFFFFFF88.
  r.mi.mouseData = static_cast<std::uint32_t>(data);
  r.mi.dwFlags = flags;
  return r;
}

}  // namespace

std::vector<mouseRecord> moveInputs(int dx, int dy) {
  if (dx == 0 && dy == 0) return {};
  return {record(kMouseMove, dx, dy)};
}

std::vector<mouseRecord> buttonInputs(MouseButton b, bool down) {
  switch (b) {
    case MouseButton::left: return {record(down ? kMouseLeftDown : kMouseLeftUp)};
    case MouseButton::right: return {record(down ? kMouseRightDown : kMouseRightUp)};
    case MouseButton::middle: return {record(down ? kMouseMiddleDown : kMouseMiddleUp)};
  }
  return {};
}

std::vector<mouseRecord> scrollInputs(int dx, int dy) {
  std::vector<mouseRecord> out;
  if (dy != 0) out.push_back(record(kMouseWheel, 0, 0, dy));
  if (dx != 0) out.push_back(record(kMouseHWheel, 0, 0, dx));
  return out;
}

Status WinPointer::send(const std::vector<mouseRecord>& records) {
  // An empty list, as from Move(0, 0), succeeds without a lock or a call.
  if (records.empty()) return OK();
  std::lock_guard lk(mu_);
  const unsigned sent = send_(records);
  // A partial count fails too: if 1 of a diagonal scroll's 2 records is taken, the caller gets the
  // error although the vertical part went in.
  if (sent != records.size())
    return Errorf(
        "SendInput blocked \u2014 Windows ignores injected mouse input when an elevated (admin) "
        "window has focus");
  return OK();
}

Status WinPointer::Move(int dx, int dy) { return send(moveInputs(dx, dy)); }
Status WinPointer::Button(MouseButton b, bool down) { return send(buttonInputs(b, down)); }
Status WinPointer::Scroll(int dx, int dy) { return send(scrollInputs(dx, dy)); }

}  // namespace veltrano::platform
