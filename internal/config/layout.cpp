#include "internal/config/layout.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::config {
namespace {

// Ids seen so far, shared by profiles, pages and buttons: an open-addressing
// table sized once, so that a maximal deck costs no allocation per id. Views
// point into the profiles being checked, which outlive the check.
class IDSet {
 public:
  explicit IDSet(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    slots_.resize(cap);
    mask_ = cap - 1;
  }

  Status Add(std::string_view id) {
    if (id.empty() || id.size() > kMaxIDBytes) return Error("missing or oversized id");
    if (2 * (size_ + 1) > slots_.size()) Grow();
    if (!Insert(id)) return Errorf("duplicate id {}", Quote(id));
    ++size_;
    return OK();
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string_view id;
  };

  static std::size_t Hash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  // Empty views mark free slots; ids are never empty here. The stored hash
  // spares most comparisons a visit to the id's text.
  bool Insert(std::string_view id) { return Insert(Slot{Hash(id), id}); }

  bool Insert(const Slot& s) {
    for (std::size_t i = s.hash & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].id.empty()) {
        slots_[i] = s;
        return true;
      }
      if (slots_[i].hash == s.hash && slots_[i].id == s.id) return false;
    }
  }

  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(old.size() * 2);
    mask_ = slots_.size() - 1;
    for (const auto& s : old)
      if (!s.id.empty()) Insert(s);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// How many ids a layout within the limits can hold, so that the set is sized
// once even for a maximal deck and never for an oversized one.
std::size_t ExpectedIDs(const std::vector<Profile>& profiles) {
  constexpr std::size_t kCap = kMaxProfiles * (1 + kMaxPagesPerProfile * (1 + kMaxButtonsPerPage));
  std::size_t n = 0;
  for (const auto& p : profiles) {
    n += 1 + p.Pages.size();
    for (const auto& page : p.Pages) n += page.Buttons.size();
    if (n >= kCap) return kCap;
  }
  return n;
}

// A text has at most as many characters as bytes, so short texts need no
// counting.
bool LongerThan(std::string_view s, std::size_t chars) {
  return s.size() > chars && utf8::Count(s) > chars;
}

bool Blank(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x80 && c != ' ' && (c < '\t' || c > '\r')) return false;  // ASCII, not white space
  }
  return utf8::TrimSpace(s).empty();
}

Status ValidateButton(const Button& b, IDSet& ids) {
  VT_TRY(ids.Add(b.ID));
  if (LongerThan(b.Label, kMaxLabelChars)) return Errorf("label {} is too long", Quote(b.Label));
  if (b.Icon.size() > kMaxIconBytes || b.Color.size() > kMaxColorBytes) {
    return Errorf("button {}: icon or colour too long", Quote(b.Label));
  }
  if (b.Phrases.size() > kMaxPhrases) {
    return Errorf("button {}: at most 5 voice phrases", Quote(b.Label));
  }
  for (const auto& phrase : b.Phrases) {
    if (Blank(phrase) || LongerThan(phrase, kMaxPhraseChars)) {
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
