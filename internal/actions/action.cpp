/*
 * Answers questions about an action by finding the row for its Type with FindKind, then reading
 * that row or calling its functions. Where a target can change the answer, FindTarget's entry is
 * read as well, and macros are judged by recursion into their steps. A type without a row fails
 * validation, needs confirmation and is refused to phones. ValidateURL and baseName work on plain
 * text and use no table.
 */
#include "internal/actions/action.h"

#include <array>
#include <cctype>

#include "internal/actions/kind.h"
#include "internal/base/ascii.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::actions {
namespace {

constexpr std::array<std::string_view, 7> kRefusedSchemes{
    "data", "file", "ms-msdt", "vbscript", "search-ms", "javascript", "ms-officecmd"};
// Compared without regard to case, and at most one is cut: "game.exe.lnk" becomes "game.exe".
constexpr std::array<std::string_view, 5> kCutEndings{".lnk", ".exe", ".url", ".bat", ".cmd"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view s) {
  for (auto m : list)
    if (m == s) return true;
  return false;
}

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  // Without this check the subtraction below would wrap round for a short text and substr would
  // throw.
  if (s.size() < suffix.size()) return false;
  return ascii::EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

Status Action::Validate() const { return ValidateAt(0); }

Status Action::ValidateAt(int depth) const {
  const Kind* k = FindKind(Type);
  if (k == nullptr || k->validate == nullptr) return Errorf("unknown action type {}", Quote(Type));
  return k->validate(*this, depth);
}

bool Action::NeedsConfirm() const {
  if (Confirm) return true;
  const Kind* k = FindKind(Type);
  if (k == nullptr) return true;
  if (const TargetName* t = FindTarget(*k, Target); t != nullptr && t->needsConfirm) return true;
  if (k->hasSteps) {
    for (const auto& s : Steps)
      if (s.NeedsConfirm()) return true;
  }
  return false;
}

std::string Action::Describe() const {
  const Kind* k = FindKind(Type);
  if (k == nullptr || k->describe == nullptr) return Type;
  return k->describe(*this);
}

bool PhoneSafe(const Action& a, const std::function<bool(const std::string&)>& listed) {
  const Kind* k = FindKind(a.Type);
  if (k == nullptr) return false;
  switch (k->phone) {
    case PhoneSetup::always:
      return true;
    case PhoneSetup::listed:
      // Being listed covers the bare program only, so any arguments or directory disqualify it. An
      // empty `listed` counts as a no; calling it would throw.
      return a.Args.empty() && a.Dir.empty() && listed && listed(a.Target);
    case PhoneSetup::steps:
      // One unfit step, at any depth, disqualifies the macro; a macro with no steps passes.
      for (const auto& step : a.Steps)
        if (!PhoneSafe(step, listed)) return false;
      return true;
    case PhoneSetup::never:
      break;
  }
  return false;
}

bool RunsInBackground(const Action& a) {
  const Kind* k = FindKind(a.Type);
  return k != nullptr && k->background;
}

std::string_view CouldNot(const Action& a) {
  const Kind* k = FindKind(a.Type);
  if (k == nullptr) return {};
  // The text for a particular target wins over the one for the whole kind.
  if (const TargetName* t = FindTarget(*k, a.Target); t != nullptr && !t->couldNot.empty())
    return t->couldNot;
  return k->couldNot;
}

// The action's own Confirm flag is not consulted here; NeedsConfirm reads it, so a caller that
// wants both answers must ask both.
bool AsksWhenSpoken(const Action& a) {
  const Kind* k = FindKind(a.Type);
  if (k == nullptr || k->asksWhenSpoken) return true;
  if (const TargetName* t = FindTarget(*k, a.Target); t != nullptr && t->asksWhenSpoken)
    return true;
  if (k->hasSteps) {
    for (const auto& s : a.Steps)
      if (AsksWhenSpoken(s)) return true;
  }
  return false;
}

Status ValidateURL(std::string_view url) {
  const std::string_view u = utf8::TrimSpace(url);
  if (u.empty()) return Error("url is required");
  const std::size_t colon = u.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return Error("url needs a scheme such as https://");
  }
  // The refused list is in lower case and compared exactly, and the loop below accepts only
  // lower-case letters, so "JavaScript:" must be folded first.
  const std::string scheme = ascii::Lower(u.substr(0, colon));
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

// Both separators count on every platform: "C:\Games\Foo.EXE" gives "Foo" and "/opt/steam/" gives
// "steam". A path of separators alone gives an empty name.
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
