// Action: what happens on the PC when a button is pressed, a library item is
// started or a spoken command resolves. The same record is stored in
// config.json, library.json and sent by phones in layouts.
//
// What an action's type means is one row of the kind table (kind.h); every
// question below is a lookup there, and a type without a row is refused.
//
// Plain value type; not synchronised.
#pragma once

#include <cstdint>
#include <functional>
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
  // A short English description ("Open Steam", "Volume 40%").
  std::string Describe() const;
};

// Whether a phone may set the action up while the PC does not allow scripts
// from phones: nothing that runs a script, opens an arbitrary file or starts
// a program the PC does not list. `listed` tells whether a program path is
// one of the library's.
bool PhoneSafe(const Action& a, const std::function<bool(const std::string&)>& listed);

// Whether the action is started in the background, with the longer deadline,
// instead of within the request (macros and LaunchBox games).
bool RunsInBackground(const Action& a);

// What a failed run of the action could not do, as a phone says it
// ("Couldn’t lock the PC."); empty when its kind names nothing.
std::string_view CouldNot(const Action& a);

// Whether a spoken sentence that resolved to the action asks "Did you mean…?"
// before it runs: scripts, programs, LaunchBox games, files, key combos and
// typing, locking and signing out, and a macro with any of them. A library
// item whose action is a launcher's link is the caller's to tell apart.
bool AsksWhenSpoken(const Action& a);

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
