// The action kinds: one row per value of Action::Type, holding everything
// that differs between kinds: how an action of the kind is validated, run
// and described, whether it needs the user's confirmation, whether a phone
// may set it up, whether it runs in the background, what a phone says when
// it fails, and whether a spoken sentence that names it asks "Did you
// mean…?" first.
//
// Every question about a kind is a lookup here, and a type without a row is
// refused everywhere: it does not validate, does not run, is never
// phone-safe, needs a confirmation and asks when spoken. A new kind is a new
// row in kind.cpp (and its mirror in the web client's ACTION_TYPES, which a
// server test compares with this table).
//
// The table is constant; reading it is safe from any thread.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "internal/actions/action.h"
#include "internal/actions/platform.h"
#include "internal/base/result.h"

namespace veltrano::actions {

// What running one action may use of the engine.
struct RunEnv {
  Platform& platform;
  std::mutex& input;           // held while simulated keyboard input is sent
  LaunchBoxRunner* launchBox;  // null until a LaunchBox library is loaded
  MediaControl* media = nullptr;  // null: media and volume go through keys
  // Where a run that learns its outcome (the new volume) says it; may be null.
  std::string* report = nullptr;
};

// When a phone may set an action of the kind up on its own (while the PC
// does not allow scripts from phones). Never is the default.
enum class PhoneSetup {
  never,   // it can run anything: scripts, arbitrary files
  always,  // it only does what the kind itself allows (a link, a key, the volume)
  listed,  // only a program the PC's library lists, without arguments or folder
  steps,   // a macro: when every one of its steps may be set up
};

// One name that a kind's `target` may take, for kinds with a fixed list.
struct TargetName {
  std::string_view name;
  std::string_view description;  // the action's description, where the kind uses one
  bool needsConfirm = false;     // must not run without the user's confirmation
  bool asksWhenSpoken = false;
  std::string_view couldNot;  // empty: the kind's sentence
};

struct Kind {
  std::string_view type;
  // The rules at a nesting depth (0 for an action on its own, 1 for a step).
  Status (*validate)(const Action&, int depth) = nullptr;
  // Carries out one validated action. Null for the kinds that only the
  // engine's macro loop handles ("macro", "delay"): run on their own they
  // fail with "cannot run %q here".
  Status (*run)(const RunEnv&, const Action&) = nullptr;
  // The short English description ("Open Steam", "Volume 40%").
  std::string (*describe)(const Action&) = nullptr;
  PhoneSetup phone = PhoneSetup::never;
  // Started in the background with the longer deadline; the reply does not
  // wait for it.
  bool background = false;
  // Whether a spoken sentence that resolved to it asks "Did you mean…?" before
  // it runs (a target's own flag adds to it; a macro asks when a step does).
  bool asksWhenSpoken = false;
  // What a failed run could not do, as a phone says it; empty for kinds that
  // cannot fail on the PC.
  std::string_view couldNot;
  // The names `target` must be one of; empty when the kind has no fixed list.
  std::span<const TargetName> targets;
  // A macro: it needs a confirmation and asks when spoken when any step does.
  bool hasSteps = false;
};

// Every kind, in the order of the action types' table.
std::span<const Kind> Kinds();

// The row of a type (compared exactly: "Launch" is not "launch"); null for an
// unknown type, which every caller refuses.
const Kind* FindKind(std::string_view type);

// The row of `name` in a kind's target list; null when it has none.
const TargetName* FindTarget(const Kind& kind, std::string_view name);

}  // namespace veltrano::actions
