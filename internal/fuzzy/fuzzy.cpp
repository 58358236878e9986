#include "internal/fuzzy/fuzzy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "internal/base/unicode.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/prepared.h"

namespace veltrano::fuzzy {

double TokenSimAtLeast(const Prepared& q, const Token& qt, const Text& c, const Token& ct,
                       double floor) {
  const std::string_view a = q.text(qt), b = c.text(ct);
  if (a[0] != b[0]) {
    // Neither equal nor a prefix: only the ratio is left.
    if (a.size() < 3 || b.size() < 3) return 0;
  } else {
    if (a == b) return 1;
    if (a.size() >= 3 && b.starts_with(a)) return 0.9 >= floor ? 0.9 : 0;
    if (a.size() < 3 || b.size() < 3) return 0;
  }
  if (BelowFloor(qt.chars, qt.mask, ct.chars, ct.mask, floor)) return 0;
  const Pattern* pattern = qt.pattern >= 0 ? &q.patterns[qt.pattern] : nullptr;
  const double r = Ratio(a, qt.chars, pattern, b, ct.chars);
  return r < floor ? 0 : r;
}

// mixedAcronym(q, c): whether the query tokens can be consumed left to right
// against the candidate tokens, each query token either by one similar
// candidate token or as the initials of as many candidate tokens as it has
// bytes, with at least one consumed as initials; only the first query token
// may skip candidate tokens. Worked out layer by layer over the states
// (query position, candidate position, initials used) rather than by
// backtracking, so that repetitive or very long texts cost neither time nor
// stack.
bool MixedAcronym(const Prepared& q, const Text& c, const double* sims) {
  const std::size_t nq = q.tokens.size(), nc = c.count;
  const std::size_t width = 2 * (nc + 1);  // [j * 2 + initials used]
  constexpr std::size_t kInline = 2 * 64;
  std::array<std::uint8_t, 2 * kInline> inline_rows;
  std::vector<std::uint8_t> heap_rows;
  std::uint8_t* cur;
  if (width <= kInline) {
    cur = inline_rows.data();
  } else {
    heap_rows.resize(2 * width);
    cur = heap_rows.data();
  }
  std::uint8_t* next = cur + width;
  std::fill_n(cur, width, 0);
  cur[0] = 1;  // (0, 0, no initials)
  for (std::size_t i = 0; i < nq; ++i) {
    std::fill_n(next, width, 0);
    bool any = false;
    const Token& qt = q.tokens[i];
    const std::string_view t = q.text(qt);
    const std::size_t len = t.size();
    for (std::size_t j = 0; j < nc; ++j) {
      const std::uint8_t plain = cur[2 * j], initials = cur[2 * j + 1];
      if (!plain && !initials) continue;
      // The first query token may start at any later candidate token.
      const std::size_t last = i == 0 ? nc : j + 1;
      for (std::size_t k = j; k < last; ++k) {
        const double sim =
            sims != nullptr ? sims[i * nc + k] : TokenSimAtLeast(q, qt, c, c.tokens[k], kSameWord);
        if (sim >= kSameWord) {
          next[2 * (k + 1)] |= plain;
          next[2 * (k + 1) + 1] |= initials;
          any = true;
        }
        if (len >= 2 && k + len <= nc) {
          bool all = true;
          for (std::size_t m = 0; m < len && all; ++m) all = t[m] == c.spaced[c.tokens[k + m].off];
          if (all) {
            next[2 * (k + len) + 1] = 1;
            any = true;
          }
        }
      }
    }
    if (!any) return false;
    std::swap(cur, next);
  }
  for (std::size_t j = 0; j <= nc; ++j)
    if (cur[2 * j + 1]) return true;
  return false;
}

namespace {

double Coverage(const Prepared& q, const Text& c, const double* sims) {
  const std::size_t nc = c.count;
  constexpr std::size_t kInline = 64;
  std::array<bool, kInline> inline_taken{};
  std::vector<char> heap_taken;
  if (nc > kInline) heap_taken.assign(nc, 0);
  auto taken = [&](std::size_t j) -> bool {
    return nc <= kInline ? inline_taken[j] : heap_taken[j] != 0;
  };
  std::size_t matched = 0;
  double total = 0;
  for (std::size_t i = 0; i < q.tokens.size(); ++i) {
    const Token& qt = q.tokens[i];
    double best = 0;
    std::size_t at = nc;
    for (std::size_t j = 0; j < nc; ++j) {
      if (taken(j)) continue;
      // Similarities under the floor never count, so they need not be computed.
      const double s = sims != nullptr ? sims[i * nc + j]
                                       : TokenSimAtLeast(q, qt, c, c.tokens[j], kTokenFloor);
      if (s > best) best = s, at = j;
    }
    if (at < nc && best >= kTokenFloor) {
      if (nc <= kInline)
        inline_taken[at] = true;
      else
        heap_taken[at] = 1;
      ++matched;
      total += best;
    }
  }
  if (matched == 0) return 0;
  const double m = static_cast<double>(matched);
  return (kCoverQuery * m / static_cast<double>(q.tokens.size()) +
          kCoverCandidate * m / static_cast<double>(nc) + kCoverBase) *
         (total / m);
}

// What a search keeps from one item to the next.
struct SearchScratch {
  Prepared text;  // the candidate texts' tokens when the item brings none
  SimTable* table = nullptr;
  std::vector<double> sims;
};

double ScoreText(const Prepared& q, const Text& c, double floor, SearchScratch& scratch) {
  if (scratch.table == nullptr) return ScorePrepared(q, c, floor);
  scratch.table->Fill(c, scratch.sims);
  return ScorePrepared(q, c, floor, scratch.sims.data());
}

// ScoreItem with the query already prepared; see ScorePrepared for `floor`.
double ScoreItemPrepared(const Prepared& q, const Item& item, double floor,
                         SearchScratch& scratch) {
  double s = 0;
  if (item.Prepared != nullptr && item.Prepared->BelongsTo(item)) {
    for (const Prepared& c : item.Prepared->texts) s = std::max(s, ScoreText(q, c, floor, scratch));
  } else {
    Prepare(item.Name, false, scratch.text);
    s = ScoreText(q, scratch.text, floor, scratch);
    for (const auto& alias : item.Aliases) {
      Prepare(alias, false, scratch.text);
      s = std::max(s, ScoreText(q, scratch.text, floor, scratch));
    }
  }
  if (s <= 0) return 0;
  return std::min(s + item.Boost, 1.05);
}

}  // namespace

SimTable::SimTable(const Prepared& query) : query_(query), slots_(1024) {}

void SimTable::Fill(const Text& c, std::vector<double>& out) {
  const std::size_t nq = query_.tokens.size(), nc = c.count;
  out.resize(nq * nc);
  for (std::size_t j = 0; j < nc; ++j) {
    const double* row = Row(c, c.tokens[j]);
    for (std::size_t i = 0; i < nq; ++i) out[i * nc + j] = row[i];
  }
}

const double* SimTable::Row(const Text& c, const Token& ct) {
  const std::string_view text = c.text(ct);
  const std::size_t nq = query_.tokens.size();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = ct.hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.row == 0) break;
    if (slot.hash == ct.hash && std::string_view(keys_.data() + slot.off, slot.len) == text)
      return sims_.data() + (slot.row - 1) * nq;
  }
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const std::size_t row = sims_.size() / std::max<std::size_t>(nq, 1);
  for (const Token& qt : query_.tokens) sims_.push_back(TokenSimAtLeast(query_, qt, c, ct, kTokenFloor));
  Slot fresh{ct.hash, static_cast<std::uint32_t>(keys_.size()),
             static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(row + 1)};
  keys_ += text;
  const std::size_t grown_mask = slots_.size() - 1;
  std::size_t at = ct.hash & grown_mask;
  while (slots_[at].row != 0) at = (at + 1) & grown_mask;
  slots_[at] = fresh;
  ++used_;
  return sims_.data() + row * nq;
}

void SimTable::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.row == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].row != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

double ScorePrepared(const Prepared& q, const Text& c, double floor, const double* sims) {
  if (q.tokens.empty() || c.count == 0) return 0;
  if (q.spaced == c.spaced) return 1;
  if (q.squashed == c.squashed) return 0.97;

  const double lqs = static_cast<double>(q.spaced.size());
  const double lcs = static_cast<double>(c.spaced.size());
  const double lqc = static_cast<double>(q.squashed.size());
  const double lcc = static_cast<double>(c.squashed.size());
  double best = 0;

  if (std::string_view(c.spaced).starts_with(q.spaced)) best = 0.86 + 0.1 * lqs / lcs;

  if (q.squashed.size() >= 3 && std::string_view(c.squashed).starts_with(q.squashed))
    best = std::max(best, 0.84 + 0.1 * lqc / lcc);

  if (q.tokens.size() == 1 && q.tokens[0].len >= 2 && c.count >= 2) {
    const std::string_view t = q.text(q.tokens[0]);
    // Compare against the initials without building them.
    const std::size_t common = std::min(t.size(), c.count);
    bool prefix = true;
    for (std::size_t k = 0; k < common && prefix; ++k) prefix = c.spaced[c.tokens[k].off] == t[k];
    if (prefix && t.size() == c.count)
      best = std::max(best, 0.88);
    else if (prefix && t.size() < c.count && t.size() >= 3)
      best = std::max(best, 0.8);
  }

  if (q.tokens.size() >= 2 && best < kMixedInitials && kMixedInitials >= floor &&
      MixedAcronym(q, c, sims))
    best = std::max(best, kMixedInitials);

  best = std::max(best, Coverage(q, c, sims));

  // The distance programme is the costly step; skip it when even its best
  // possible outcome could neither raise the score nor reach the floor.
  if (!BelowFloor(q.squashedChars, q.squashedMask, c.squashedChars, c.squashedMask,
                  std::max(best, floor) / kEditWeight))
    best = std::max(best, EditScore(q, c));

  if (q.squashed.size() >= 4 && c.squashed.find(q.squashed) != std::string_view::npos)
    best = std::max(best, 0.7 + 0.15 * lqc / lcc);

  return std::min(best, 1.0);
}

double EditScore(const Prepared& q, const Text& c) {
  const Pattern* pattern = q.squashedPattern >= 0 ? &q.patterns[q.squashedPattern] : nullptr;
  return kEditWeight * Ratio(q.squashed, q.squashedChars, pattern, c.squashed, c.squashedChars);
}

bool Item::operator==(const Item& o) const {
  return ID == o.ID && Name == o.Name && Aliases == o.Aliases && Kind == o.Kind &&
         Boost == o.Boost && Platform == o.Platform;
}

void PrepareItem(Item& item) {
  auto p = std::make_shared<PreparedItem>();
  p->name = item.Name;
  p->aliases = item.Aliases;
  p->texts.resize(1 + item.Aliases.size());
  for (std::size_t k = 0; k < p->texts.size(); ++k) {
    Prepared& t = p->texts[k];
    Prepare(k == 0 ? item.Name : item.Aliases[k - 1], false, t);
    std::string().swap(t.raw);
    decltype(t.fields)().swap(t.fields);
  }
  item.Prepared = std::move(p);
}

double Score(std::string_view query, std::string_view candidate) {
  Prepared q, c;
  Prepare(query, false, q);
  Prepare(candidate, false, c);
  return ScorePrepared(q, c);
}

double ScoreItem(std::string_view query, const Item& item) {
  Prepared q;
  SearchScratch scratch;
  Prepare(query, false, q);
  return ScoreItemPrepared(q, item, 0, scratch);
}

std::vector<Result> Search(std::string_view query, const std::vector<Item>& items, int limit,
                           double minimum) {
  std::vector<Result> out;
  if (utf8::TrimSpace(query).empty()) return out;
  Prepared q;
  Prepare(query, true, q);
  SimTable table(q);
  SearchScratch scratch;
  // Tokens under three bytes only ever match equal ones, which is quicker to
  // see than to look up.
  if (std::any_of(q.tokens.begin(), q.tokens.end(), [](const Token& t) { return t.len >= 3; }))
    scratch.table = &table;
  for (const Item& item : items) {
    // An item whose name and aliases score under this floor cannot reach the
    // minimum even with its boost; the margin keeps rounding on the safe side.
    const double floor = minimum > 0 ? minimum - item.Boost - 1e-9 : 0;
    const double s = ScoreItemPrepared(q, item, floor, scratch);
    if (s >= minimum) out.push_back(Result{item, s});
  }
  std::stable_sort(out.begin(), out.end(), [](const Result& a, const Result& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.Item.Name.size() < b.Item.Name.size();
  });
  if (limit > 0 && static_cast<std::size_t>(limit) < out.size()) out.resize(limit);
  return out;
}

std::string Lower(std::string_view text) { return unicode::Lower(text); }

}  // namespace veltrano::fuzzy
