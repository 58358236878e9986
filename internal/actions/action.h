// Action: what happens on the PC when a button is pressed, a library item is
// started or a spoken command resolves. The same record is stored in
// config.json, library.json and sent by phones in layouts.
//
// Plain value type; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/jsonwire.h"
#include "internal/base/result.h"

namespace veltrano::actions {

struct Action {
  std::string Type;
  std::string Target;
  std::string Args;
  std::string Dir;
  std::int64_t Value = 0;
  std::string Shell;
  bool Hidden = false;
  bool Confirm = false;
  std::vector<Action> Steps;

  bool operator==(const Action&) const = default;

  // The rules for an action that stands on its own (nesting depth 0).
  Status Validate() const;
  // The rules at a nesting depth (1 for a macro step).
  Status ValidateAt(int depth) const;
  // True when the action must not run without the user's confirmation.
  bool NeedsConfirm() const;
  // True when, heard by the PC's recognizer, the action runs only once the
  // user has seen what was heard: its effect cannot be taken back (a
  // script, a start of a program or game, keys or typing into whatever
  // window has the focus, locking or leaving the session), and a misheard
  // sentence would do harm. Typed commands and buttons do not ask.
  bool AsksWhenSpoken() const;
  // A short English description ("Open Steam", "Volume 40%").
  std::string Describe() const;
};

// The link check, also used right before a link is opened.
Status ValidateURL(std::string_view url);

// Display name of a program or file path: last path element without one of
// the endings .lnk .exe .url .bat .cmd.
std::string baseName(std::string_view path);

// JSON form with the wire rules: "type" always, everything else omitted when
// empty, zero or false.
wire::Json ToJSON(const Action& a);
Status Decode(const wire::Json& j, Action& out, std::string_view path);

// Lets wire render actions within records, and the steps of a macro.
inline wire::Json Value(const Action& a) { return ToJSON(a); }

}  // namespace veltrano::actions
