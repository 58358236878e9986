#include "internal/config/layout.h"

#include <string_view>
#include <unordered_set>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::config {
namespace {

// Ids seen so far, shared by profiles, pages and buttons. Views point into
// the profiles being checked, which outlive the check.
class IDSet {
 public:
  explicit IDSet(std::size_t expected) { seen_.reserve(expected); }

  Status Add(std::string_view id) {
    if (id.empty() || id.size() > kMaxIDBytes) return Error("missing or oversized id");
    if (!seen_.insert(id).second) return Errorf("duplicate id {}", Quote(id));
    return OK();
  }

 private:
  std::unordered_set<std::string_view> seen_;
};

// How many ids a layout within the limits can hold, so that the set is sized
// once even for a maximal deck and never for an oversized one.
std::size_t ExpectedIDs(const std::vector<Profile>& profiles) {
  constexpr std::size_t kCap =
      kMaxProfiles * (1 + kMaxPagesPerProfile * (1 + kMaxButtonsPerPage));
  std::size_t n = 0;
  for (const auto& p : profiles) {
    n += 1 + p.Pages.size();
    for (const auto& page : p.Pages) n += page.Buttons.size();
    if (n >= kCap) return kCap;
  }
  return n;
}

Status ValidateButton(const Button& b, IDSet& ids) {
  VT_TRY(ids.Add(b.ID));
  if (utf8::Count(b.Label) > kMaxLabelChars) return Errorf("label {} is too long", Quote(b.Label));
  if (b.Icon.size() > kMaxIconBytes || b.Color.size() > kMaxColorBytes) {
    return Errorf("button {}: icon or colour too long", Quote(b.Label));
  }
  if (b.Phrases.size() > kMaxPhrases) {
    return Errorf("button {}: at most 5 voice phrases", Quote(b.Label));
  }
  for (const auto& phrase : b.Phrases) {
    if (utf8::TrimSpace(phrase).empty() || utf8::Count(phrase) > kMaxPhraseChars) {
      return Errorf("button {}: voice phrases must be 1-{} characters", Quote(b.Label),
                    kMaxPhraseChars);
    }
  }
  if (Status st = b.Action.Validate(); !st.ok()) {
    return Wrapf(st.error(), "button {}: ", Quote(b.Label));
  }
  return OK();
}

}  // namespace

Status ValidateLayout(const std::vector<Profile>& profiles) {
  if (profiles.empty()) return Error("at least one profile is required");
  if (profiles.size() > kMaxProfiles) return Errorf("at most {} profiles", kMaxProfiles);

  IDSet ids(ExpectedIDs(profiles));
  for (const auto& profile : profiles) {
    VT_TRY(ids.Add(profile.ID));
    if (profile.Pages.empty()) return Errorf("profile {} has no pages", Quote(profile.Name));
    if (profile.Pages.size() > kMaxPagesPerProfile) {
      return Errorf("at most {} pages per profile", kMaxPagesPerProfile);
    }
    for (const auto& page : profile.Pages) {
      VT_TRY(ids.Add(page.ID));
      if (page.Columns < kMinColumns || page.Columns > kMaxColumns) {
        return Errorf("page {}: columns must be 2-8", Quote(page.Name));
      }
      if (page.Buttons.size() > kMaxButtonsPerPage) {
        return Errorf("page {}: at most {} buttons", Quote(page.Name), kMaxButtonsPerPage);
      }
      for (const auto& button : page.Buttons) VT_TRY(ValidateButton(button, ids));
    }
  }
  return OK();
}

}  // namespace veltrano::config
