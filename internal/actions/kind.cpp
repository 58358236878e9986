// The table of action kinds and the rules of each (see kind.h).

#include "internal/actions/kind.h"

#include <algorithm>
#include <cstdint>

#include "internal/actions/combo.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::actions {
namespace {

constexpr std::size_t kMaxTextBytes = 2000;
constexpr std::int64_t kMaxDelayMs = 30000;
constexpr std::size_t kMaxSteps = 50;
constexpr std::int64_t kMaxTotalDelayMs = 120000;

// Sending 50 volume-down taps takes any mixer from its top to zero; each tap
// raises or lowers the master volume by two percent.
constexpr int kVolumeTaps = 50;

constexpr std::string_view kShellNames[] = {"cmd", "powershell", "zsh", "bash", "applescript"};

constexpr std::string_view kCouldNotVolume = "Couldn\u2019t change the volume on the PC.";

constexpr TargetName kMediaKeys[] = {
    {.name = "playpause", .description = "Play/Pause"},
    {.name = "next", .description = "Next track"},
    {.name = "prev", .description = "Previous track"},
    {.name = "stop", .description = "Stop"},
    {.name = "volup", .description = "Volume up", .couldNot = kCouldNotVolume},
    {.name = "voldown", .description = "Volume down", .couldNot = kCouldNotVolume},
    {.name = "mute", .description = "Mute", .couldNot = kCouldNotVolume},
};

// Sleep, shutdown, restart and signing out end what the user is doing, so
// they need a confirmation; lock and signout can't be undone from a phone,
// so a spoken one asks first.
constexpr TargetName kSystemActions[] = {
    {.name = "lock", .asksWhenSpoken = true, .couldNot = "Couldn\u2019t lock the PC."},
    {.name = "sleep", .needsConfirm = true, .couldNot = "Couldn\u2019t put the PC to sleep."},
    {.name = "shutdown", .needsConfirm = true, .couldNot = "Couldn\u2019t shut down the PC."},
    {.name = "restart", .needsConfirm = true, .couldNot = "Couldn\u2019t restart the PC."},
    {.name = "signout",
     .needsConfirm = true,
     .asksWhenSpoken = true,
     .couldNot = "Couldn\u2019t sign out on the PC."},
    {.name = "monitoroff", .couldNot = "Couldn\u2019t turn off the PC\u2019s screen."},
};

// --- validation ---------------------------------------------------------------

Status valid(const Action&, int) { return OK(); }

Status validateURL(const Action& a, int) { return ValidateURL(a.Target); }

Status validateTarget(const Action& a, int) {
  if (utf8::TrimSpace(a.Target).empty()) return Error("target is required");
  return OK();
}

Status validateText(const Action& a, int) {
  if (a.Target.empty()) return Error("text is required");
  if (a.Target.size() > kMaxTextBytes)
    return Errorf("text longer than {} characters", kMaxTextBytes);
  return OK();
}

Status validateKeys(const Action& a, int) {
  auto combo = ParseCombo(a.Target);
  if (!combo.ok()) return combo.error();
  return OK();
}

Status validateDelay(const Action& a, int depth) {
  if (depth == 0) return Error("delay is only valid inside a macro");
  if (a.Value < 0 || a.Value > kMaxDelayMs) return Errorf("delay must be 0-{} ms", kMaxDelayMs);
  return OK();
}

Status validateMacro(const Action& a, int depth) {
  if (depth > 0) return Error("macros cannot contain macros");
  if (a.Steps.empty()) return Error("macro has no steps");
  if (a.Steps.size() > kMaxSteps) return Errorf("macro has more than {} steps", kMaxSteps);
  std::int64_t total_delay = 0;
  for (std::size_t i = 0; i < a.Steps.size(); ++i) {
    const Action& step = a.Steps[i];
    if (step.Type == "page") {
      return Errorf("step {}: page switches are not allowed in macros", i + 1);
    }
    if (auto s = step.ValidateAt(depth + 1); !s.ok()) return Wrapf(s.error(), "step {}: ", i + 1);
    // Each delay step has passed its own 0-30000 check, so the sum cannot overflow.
    if (step.Type == "delay") total_delay += step.Value;
  }
  if (total_delay > kMaxTotalDelayMs) {
    return Errorf("macro delays add up to more than {} s", kMaxTotalDelayMs / 1000);
  }
  return OK();
}

Status validateMedia(const Action& a, int) {
  for (const auto& t : kMediaKeys)
    if (t.name == a.Target) return OK();
  return Errorf("unknown media key {}", Quote(a.Target));
}

Status validateSystem(const Action& a, int) {
  for (const auto& t : kSystemActions)
    if (t.name == a.Target) return OK();
  return Errorf("unknown system action {}", Quote(a.Target));
}

Status validateVolume(const Action& a, int) {
  if (a.Value < 0 || a.Value > 100) return Error("volume must be 0-100");
  return OK();
}

Status validateCommand(const Action& a, int) {
  if (utf8::TrimSpace(a.Target).empty()) return Error("command is required");
  if (!a.Shell.empty() && std::ranges::find(kShellNames, a.Shell) == std::end(kShellNames))
    return Errorf("unknown shell {}", Quote(a.Shell));
  return OK();
}

// --- running ------------------------------------------------------------------

Status runNothing(const RunEnv&, const Action&) { return OK(); }

Status runURL(const RunEnv& env, const Action& a) {
  VT_TRY(ValidateURL(a.Target));
  return env.platform.OpenURL(std::string(utf8::TrimSpace(a.Target)));
}

Status runOpen(const RunEnv& env, const Action& a) { return env.platform.OpenPath(a.Target); }

Status runLaunch(const RunEnv& env, const Action& a) {
  return env.platform.Launch(a.Target, a.Args, a.Dir);
}

Status runText(const RunEnv& env, const Action& a) {
  std::lock_guard lock(env.input);
  return env.platform.TypeText(a.Target);
}

Status runKeys(const RunEnv& env, const Action& a) {
  VT_ASSIGN_OR_RETURN(Combo combo, ParseCombo(a.Target));
  std::lock_guard lock(env.input);
  return env.platform.SendCombo(combo);
}

// The players and the mixer themselves where the engine reaches them; false
// when the key is to be tapped instead.
Result<bool> direct(const RunEnv& env, std::string_view key, int value) {
  if (env.media == nullptr) return false;
  VT_ASSIGN_OR_RETURN(std::optional<std::string> said, env.media->Media(key, value));
  if (!said) return false;
  if (env.report != nullptr && !said->empty()) *env.report = std::move(*said);
  return true;
}

Status runMedia(const RunEnv& env, const Action& a) {
  const auto code = MediaKeyCode(a.Target);
  if (!code) return Errorf("unknown media key {}", Quote(a.Target));
  VT_ASSIGN_OR_RETURN(bool done,
                      direct(env, a.Target, static_cast<int>(std::clamp<std::int64_t>(a.Value, 0, 100))));
  if (done) return OK();
  int count = 1;
  if (a.Target == "volup" || a.Target == "voldown") {
    count = a.Value < 1 ? 1 : static_cast<int>(std::clamp<std::int64_t>(a.Value / 2, 1, 50));
  }
  std::lock_guard lock(env.input);
  return env.platform.TapKey(*code, count);
}

Status runVolume(const RunEnv& env, const Action& a) {
  VT_ASSIGN_OR_RETURN(bool done,
                      direct(env, "volume", static_cast<int>(std::clamp<std::int64_t>(a.Value, 0, 100))));
  if (done) return OK();
  if (auto* vs = dynamic_cast<VolumeSetter*>(&env.platform)) {
    return vs->SetVolume(static_cast<int>(std::clamp<std::int64_t>(a.Value, 0, 100)));
  }
  const int up = static_cast<int>(std::clamp<std::int64_t>((a.Value + 1) / 2, 0, kVolumeTaps));
  std::lock_guard lock(env.input);
  VT_TRY(env.platform.TapKey(vk::kVolumeDown, kVolumeTaps));
  if (up > 0) return env.platform.TapKey(vk::kVolumeUp, up);
  return OK();
}

Status runSystem(const RunEnv& env, const Action& a) { return env.platform.System(a.Target); }

Status runCommand(const RunEnv& env, const Action& a) {
  return env.platform.RunCommand(a.Shell.empty() ? "cmd" : a.Shell, a.Target, a.Dir, a.Hidden);
}

Status runLaunchBox(const RunEnv& env, const Action& a) {
  if (env.launchBox == nullptr) return Error("LaunchBox is not configured");
  return env.launchBox->LaunchGame(a.Target);
}

// --- descriptions ---------------------------------------------------------------

std::string describeType(const Action& a) { return a.Type; }
std::string describeURL(const Action& a) { return "Open " + a.Target; }
std::string describePath(const Action& a) { return "Open " + baseName(a.Target); }
std::string describePage(const Action&) { return "Go to page"; }
std::string describeText(const Action&) { return "Type text"; }
std::string describeKeys(const Action& a) { return "Press " + a.Target; }
std::string describeMacro(const Action& a) {
  return fmt::format("Macro ({} steps)", a.Steps.size());
}
std::string describeVolume(const Action& a) { return fmt::format("Volume {}%", a.Value); }
std::string describeCommand(const Action&) { return "Run command"; }
std::string describeLaunchBox(const Action&) { return "Launch game"; }

std::string describeMedia(const Action& a) {
  for (const auto& t : kMediaKeys)
    if (t.name == a.Target) return std::string(t.description);
  return "";
}

// The name with its first ASCII letter upper-cased ("shutdown" -> "Shutdown").
// An empty target never validates, but a hand-edited button may still need a
// label.
std::string describeSystem(const Action& a) {
  if (a.Target.empty()) return "System action";
  std::string out = a.Target;
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// --- the table ------------------------------------------------------------------

constexpr Kind kKinds[] = {
    {.type = "none",
     .validate = valid,
     .run = runNothing,
     .describe = describeType,
     .phone = PhoneSetup::always},
    {.type = "url",
     .validate = validateURL,
     .run = runURL,
     .describe = describeURL,
     .phone = PhoneSetup::always,
     .couldNot = "Couldn\u2019t open the link on the PC."},
    {.type = "open",
     .validate = validateTarget,
     .run = runOpen,
     .describe = describePath,
     .phone = PhoneSetup::never,
     .asksWhenSpoken = true,
     .couldNot = "Couldn\u2019t open that on the PC."},
    {.type = "launch",
     .validate = validateTarget,
     .run = runLaunch,
     .describe = describePath,
     .phone = PhoneSetup::listed,
     .asksWhenSpoken = true,
     .couldNot = "Couldn\u2019t start the program on the PC."},
    {.type = "keys",
     .validate = validateKeys,
     .run = runKeys,
     .describe = describeKeys,
     .phone = PhoneSetup::always,
     .asksWhenSpoken = true,
     .couldNot = "Couldn\u2019t press the keys on the PC."},
    {.type = "text",
     .validate = validateText,
     .run = runText,
     .describe = describeText,
     .phone = PhoneSetup::always,
     .asksWhenSpoken = true,
     .couldNot = "Couldn\u2019t type the text on the PC."},
    {.type = "media",
     .validate = validateMedia,
     .run = runMedia,
     .describe = describeMedia,
     .phone = PhoneSetup::always,
     .couldNot = "Couldn\u2019t control the music or video on the PC.",
     .targets = kMediaKeys},
    {.type = "volume",
     .validate = validateVolume,
     .run = runVolume,
     .describe = describeVolume,
     .phone = PhoneSetup::always,
     .couldNot = "Couldn\u2019t set the volume on the PC."},
    {.type = "system",
     .validate = validateSystem,
     .run = runSystem,
     .describe = describeSystem,
     .phone = PhoneSetup::always,
     .targets = kSystemActions},
    {.type = "command",
     .validate = validateCommand,
     .run = runCommand,
     .describe = describeCommand,
     .phone = PhoneSetup::never,
     .asksWhenSpoken = true,
     .couldNot = "Couldn\u2019t run the script on the PC."},
    {.type = "page",
     .validate = valid,
     .run = runNothing,
     .describe = describePage,
     .phone = PhoneSetup::always},
    {.type = "macro",
     .validate = validateMacro,
     .describe = describeMacro,
     .phone = PhoneSetup::steps,
     .background = true,
     .couldNot = "The macro stopped on the PC.",
     .hasSteps = true},
    {.type = "delay",
     .validate = validateDelay,
     .describe = describeType,
     .phone = PhoneSetup::always},
    {.type = "launchbox",
     .validate = validateTarget,
     .run = runLaunchBox,
     .describe = describeLaunchBox,
     .phone = PhoneSetup::always,
     .background = true,
     .asksWhenSpoken = true,
     .couldNot = "Couldn\u2019t start the game on the PC."},
};

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

const Kind* FindKind(std::string_view type) {
  for (const auto& k : kKinds)
    if (k.type == type) return &k;
  return nullptr;
}

const TargetName* FindTarget(const Kind& kind, std::string_view name) {
  for (const auto& t : kind.targets)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace veltrano::actions
