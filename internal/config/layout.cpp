#include "internal/config/layout.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::config {
namespace {

// Ids seen so far, shared by profiles, pages and buttons: an open-addressing
// table sized once, so that a maximal deck costs no allocation per id. Slots
// are 8 bytes (a hash tag and an index) so that the table of a maximal deck
// stays in the cache. Views point into the profiles being checked, which
// outlive the check.
class IDSet {
 public:
  explicit IDSet(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    slots_.resize(cap);
    mask_ = cap - 1;
    ids_.reserve(expected);
  }

  Status Add(std::string_view id) {
    if (id.empty() || id.size() > kMaxIDBytes) return Error("missing or oversized id");
    if (2 * (ids_.size() + 1) > slots_.size()) Grow();
    const std::uint64_t h = Hash(id);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.index == 0) {
        ids_.push_back(id);
        slot = Slot{Tag(h), static_cast<std::uint32_t>(ids_.size())};
        return OK();
      }
      if (slot.tag == Tag(h) && ids_[slot.index - 1] == id) {
        return Errorf("duplicate id {}", Quote(id));
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t index = 0;  // 1 + position in ids_; 0 marks a free slot
  };

  // FNV-1a from a start value drawn once per process: layouts come from
  // phones, and ids chosen to collide must not turn the check quadratic.
  static std::uint64_t Hash(std::string_view s) {
    static const std::uint64_t kBasis = std::stoull(RandomHex(8), nullptr, 16);
    std::uint64_t h = kBasis;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  static std::uint32_t Tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

  void Grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (std::size_t n = 0; n < ids_.size(); ++n) {
      const std::uint64_t h = Hash(ids_[n]);
      std::size_t i = h & mask_;
      while (slots_[i].index != 0) i = (i + 1) & mask_;
      slots_[i] = Slot{Tag(h), static_cast<std::uint32_t>(n + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> ids_;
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
