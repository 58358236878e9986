#include "internal/actions/action.h"

#include <array>
#include <cctype>

#include "internal/actions/combo.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/fuzzy.h"

namespace veltrano::actions {
namespace {

constexpr std::size_t kMaxTextBytes = 2000;
constexpr std::int64_t kMaxDelayMs = 30000;
constexpr std::size_t kMaxSteps = 50;
constexpr std::int64_t kMaxTotalDelayMs = 120000;

constexpr std::array<std::string_view, 7> kMediaNames{"playpause", "next",    "prev", "stop",
                                                      "volup",     "voldown", "mute"};
constexpr std::array<std::string_view, 6> kSystemNames{"lock",    "sleep",   "shutdown",
                                                       "restart", "signout", "monitoroff"};
constexpr std::array<std::string_view, 5> kShellNames{"cmd", "powershell", "zsh", "bash",
                                                      "applescript"};
constexpr std::array<std::string_view, 4> kConfirmSystem{"sleep", "shutdown", "restart", "signout"};
constexpr std::array<std::string_view, 7> kRefusedSchemes{
    "data", "file", "ms-msdt", "vbscript", "search-ms", "javascript", "ms-officecmd"};
constexpr std::array<std::string_view, 5> kCutEndings{".lnk", ".exe", ".url", ".bat", ".cmd"};

// The text with its first ASCII letter upper-cased ("shutdown" -> "Shutdown").
std::string UpperFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view s) {
  for (auto m : list)
    if (m == s) return true;
  return false;
}

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  const std::string_view tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  }
  return true;
}

std::string_view MediaDescription(std::string_view target) {
  if (target == "playpause") return "Play/Pause";
  if (target == "next") return "Next track";
  if (target == "prev") return "Previous track";
  if (target == "stop") return "Stop";
  if (target == "volup") return "Volume up";
  if (target == "voldown") return "Volume down";
  if (target == "mute") return "Mute";
  return "";
}

}  // namespace

Status Action::Validate() const { return ValidateAt(0); }

Status Action::ValidateAt(int depth) const {
  const std::string& t = Type;
  if (t == "url") return ValidateURL(Target);
  if (t == "open" || t == "launch" || t == "launchbox") {
    if (utf8::TrimSpace(Target).empty()) return Error("target is required");
    return OK();
  }
  if (t == "page" || t == "none") return OK();
  if (t == "text") {
    if (Target.empty()) return Error("text is required");
    if (Target.size() > kMaxTextBytes)
      return Errorf("text longer than {} characters", kMaxTextBytes);
    return OK();
  }
  if (t == "keys") {
    auto combo = ParseCombo(Target);
    if (!combo.ok()) return combo.error();
    return OK();
  }
  if (t == "delay") {
    if (depth == 0) return Error("delay is only valid inside a macro");
    if (Value < 0 || Value > kMaxDelayMs) return Errorf("delay must be 0-{} ms", kMaxDelayMs);
    return OK();
  }
  if (t == "macro") {
    if (depth > 0) return Error("macros cannot contain macros");
    if (Steps.empty()) return Error("macro has no steps");
    if (Steps.size() > kMaxSteps) return Errorf("macro has more than {} steps", kMaxSteps);
    std::int64_t total_delay = 0;
    for (std::size_t i = 0; i < Steps.size(); ++i) {
      const Action& step = Steps[i];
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
  if (t == "media") {
    if (!Contains(kMediaNames, Target)) return Errorf("unknown media key {}", Quote(Target));
    return OK();
  }
  if (t == "system") {
    if (!Contains(kSystemNames, Target)) return Errorf("unknown system action {}", Quote(Target));
    return OK();
  }
  if (t == "volume") {
    if (Value < 0 || Value > 100) return Error("volume must be 0-100");
    return OK();
  }
  if (t == "command") {
    if (utf8::TrimSpace(Target).empty()) return Error("command is required");
    if (!Shell.empty() && !Contains(kShellNames, Shell))
      return Errorf("unknown shell {}", Quote(Shell));
    return OK();
  }
  return Errorf("unknown action type {}", Quote(Type));
}

bool Action::NeedsConfirm() const {
  if (Confirm) return true;
  if (Type == "system") return Contains(kConfirmSystem, Target);
  if (Type == "macro") {
    for (const auto& s : Steps)
      if (s.NeedsConfirm()) return true;
  }
  return false;
}

bool Action::AsksWhenSpoken() const {
  if (NeedsConfirm()) return true;
  if (Type == "command" || Type == "launch" || Type == "open" || Type == "launchbox" ||
      Type == "keys" || Type == "text")
    return true;
  if (Type == "system") return Target == "lock" || Target == "signout";
  if (Type == "macro") {
    for (const auto& s : Steps)
      if (s.AsksWhenSpoken()) return true;
  }
  return false;
}

std::string Action::Describe() const {
  const std::string& t = Type;
  if (t == "url") return "Open " + Target;
  if (t == "open" || t == "launch") return "Open " + baseName(Target);
  if (t == "page") return "Go to page";
  if (t == "text") return "Type text";
  if (t == "keys") return "Press " + Target;
  if (t == "macro") return fmt::format("Macro ({} steps)", Steps.size());
  if (t == "media") return std::string(MediaDescription(Target));
  // An empty system target never validates, but a hand-edited button may
  // still need a label.
  if (t == "system") return Target.empty() ? "System action" : UpperFirst(Target);
  if (t == "volume") return fmt::format("Volume {}%", Value);
  if (t == "command") return "Run command";
  if (t == "launchbox") return "Launch game";
  return Type;
}

Status ValidateURL(std::string_view url) {
  const std::string_view u = utf8::TrimSpace(url);
  if (u.empty()) return Error("url is required");
  const std::size_t colon = u.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return Error("url needs a scheme such as https://");
  }
  const std::string scheme = fuzzy::Lower(u.substr(0, colon));
  if (Contains(kRefusedSchemes, scheme)) return Errorf("the {}: scheme is not allowed", scheme);
  // No scheme has one letter, but a drive has: the shell would start
  // C:\Windows\System32\calc.exe as a program, and links count as safe for
  // phones.
  if (scheme.size() == 1) {
    return Errorf(
        "{}: is a drive, not a link \u2014 use \u201cProgram\u201d or \u201cFile / folder\u201d "
        "for files and programs",
        std::string(u.substr(0, 1)));
  }
  for (char c : scheme) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return Error("invalid url scheme");
  }
  return OK();
}

std::string baseName(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
  for (auto ending : kCutEndings) {
    if (EndsWithFold(path, ending)) {
      path.remove_suffix(ending.size());
      break;
    }
  }
  return std::string(path);
}

}  // namespace veltrano::actions
