#include "internal/fuzzy/index.h"

#include <algorithm>
#include <cstdint>

#include "internal/base/utf8.h"
#include "internal/fuzzy/prepared.h"

namespace veltrano::fuzzy {

std::uint32_t Index::wordOf(std::string_view text, std::uint32_t hash, std::uint32_t chars,
                            std::uint64_t mask) {
  if (2 * (dict_.size() + 1) > slots_.size()) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(1024, slots_.size() * 2), 0);
    old.swap(slots_);
    const std::size_t m = slots_.size() - 1;
    for (std::uint32_t s : old) {
      if (s == 0) continue;
      std::size_t at = dict_[s - 1].hash & m;
      while (slots_[at] != 0) at = (at + 1) & m;
      slots_[at] = s;
    }
  }
  const std::size_t m = slots_.size() - 1;
  std::size_t at = hash & m;
  for (; slots_[at] != 0; at = (at + 1) & m) {
    const Word& w = dict_[slots_[at] - 1];
    if (w.hash == hash && std::string_view(words_).substr(w.off, w.len) == text)
      return slots_[at] - 1;
  }
  dict_.push_back(Word{static_cast<std::uint32_t>(words_.size()),
                       static_cast<std::uint32_t>(text.size()), chars, hash, mask});
  words_ += text;
  slots_[at] = static_cast<std::uint32_t>(dict_.size());
  return static_cast<std::uint32_t>(dict_.size() - 1);
}

void Index::Add(std::string_view name) {
  thread_local Prepared p;
  Prepare(name, false, p);
  Entry e;
  e.spaced = static_cast<std::uint32_t>(pool_.size());
  e.spacedLen = static_cast<std::uint32_t>(p.spaced.size());
  pool_ += p.spaced;
  e.squashed = static_cast<std::uint32_t>(pool_.size());
  e.squashedLen = static_cast<std::uint32_t>(p.squashed.size());
  pool_ += p.squashed;
  e.squashedChars = p.squashedChars;
  e.squashedMask = p.squashedMask;
  e.refs = static_cast<std::uint32_t>(refs_.size());
  e.count = static_cast<std::uint32_t>(p.tokens.size());
  e.nameLen = static_cast<std::uint32_t>(name.size());
  for (const Token& t : p.tokens) {
    refs_.push_back(Ref{wordOf(p.text(t), t.hash, t.chars, t.mask), t.off});
  }
  entries_.push_back(e);
}

void Index::Finish() {
  pool_.shrink_to_fit();
  entries_.shrink_to_fit();
  refs_.shrink_to_fit();
  words_.shrink_to_fit();
  dict_.shrink_to_fit();
}

std::size_t Index::Bytes() const {
  return pool_.capacity() + entries_.capacity() * sizeof(Entry) +
         refs_.capacity() * sizeof(Ref) + words_.capacity() + dict_.capacity() * sizeof(Word) +
         slots_.capacity() * sizeof(std::uint32_t);
}

std::vector<Index::Hit> Index::Search(std::string_view query, int limit, double minimum,
                                      const std::function<bool(std::uint32_t)>& keep) const {
  std::vector<Hit> out;
  if (utf8::TrimSpace(query).empty()) return out;
  Prepared q;
  Prepare(query, true, q);
  const std::size_t nq = q.tokens.size();

  // Every query token against every distinct word, once: similarities under
  // the floor never count anywhere, so they are stored as 0.
  std::vector<double> sims(dict_.size() * nq);
  std::vector<std::uint8_t> similar(dict_.size());
  {
    Text words;
    words.spaced = words_;
    for (std::size_t w = 0; w < dict_.size(); ++w) {
      const Word& d = dict_[w];
      const Token ct{d.off, d.len, d.chars, d.mask, -1, d.hash};
      for (std::size_t i = 0; i < nq; ++i) {
        const double s = TokenSimAtLeast(q, q.tokens[i], words, ct, kTokenFloor);
        sims[w * nq + i] = s;
        if (s > 0) similar[w] = 1;
      }
    }
  }

  // The order of results: higher score, then the shorter name, then the
  // earlier position.
  const auto better = [this](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    const std::uint32_t la = entries_[a.pos].nameLen, lb = entries_[b.pos].nameLen;
    if (la != lb) return la < lb;
    return a.pos < b.pos;
  };
  const bool bounded = limit > 0;
  const std::size_t cap = bounded ? static_cast<std::size_t>(limit) : 0;

  const char first = nq > 0 ? q.spaced[0] : '\0';
  // Mixed initials with every token read as initials need two tokens of
  // two bytes or more, so four letters, as containment does.
  const bool contain = q.squashed.size() >= 4;

  // Whether the two rules that go by similar words, coverage and mixed
  // initials, could reach the floor, from bounds on what they can find:
  // coverage is (kCoverQuery m / nq + kCoverCandidate m / nc + kCoverBase)
  // times the mean of the m similarities it takes, so at most (kCoverQuery /
  // nq + kCoverCandidate / nc) times their sum, plus kCoverBase, and that sum
  // is at most each query token's best similarity added up, and at most nc.
  // Mixed initials take, left to right,
  // one candidate token for a query token that is close to one (kSameWord
  // or more) and one token per byte for a query token read as initials (two
  // bytes or more), at least one of them so: more than nc tokens cannot be
  // had.
  const auto similarCanReach = [&](const Entry& e, double floor) {
    const std::size_t nc = e.count;
    double sum = 0;
    std::size_t need = 0, extra = SIZE_MAX;
    bool initials = false, feasible = true;
    for (std::size_t i = 0; i < nq; ++i) {
      double best = 0;
      for (std::uint32_t k = 0; k < nc; ++k)
        best = std::max(best, sims[refs_[e.refs + k].word * nq + i]);
      sum += best;
      const std::size_t len = q.tokens[i].len;
      if (best >= kSameWord) {
        need += 1;
        if (len >= 2) extra = std::min(extra, len - 1);
      } else if (len >= 2) {
        need += len;
        initials = true;
      } else {
        feasible = false;
      }
    }
    const double a =
        kCoverQuery / static_cast<double>(nq) + kCoverCandidate / static_cast<double>(nc);
    if (a * std::min(sum, static_cast<double>(nc)) + kCoverBase + 1e-9 >= floor) return true;
    if (nq < 2 || kMixedInitials < floor || !feasible) return false;
    if (!initials) {
      if (extra == SIZE_MAX) return false;
      need += extra;
    }
    return need <= nc;
  };

  std::vector<Token> tokens;
  std::vector<double> matrix;
  for (std::uint32_t pos = 0; pos < entries_.size(); ++pos) {
    const Entry& e = entries_[pos];
    if (keep && !keep(pos)) continue;
    // Results under the minimum, and once `limit` are held, under the last
    // of them, can be left unscored.
    double floor = minimum > 0 ? minimum - 1e-9 : 0;
    if (bounded && out.size() == cap) floor = std::max(floor, out.front().score);
    // Set when only the edit ratio may reach the floor: then the score is
    // that ratio's, or below the floor either way.
    bool editOnly = false;
    if (floor > 0) {
      if (e.count == 0) continue;
      // Each rule of the score needs one of these to reach the floor:
      // equal texts, prefixes and initials begin alike; coverage and mixed
      // initials need similar words (similarCanReach); the edit ratio
      // needs close lengths and letters; containment needs every letter of
      // the query. Mixed initials with every query token read as initials
      // need no similar word, but then the candidate holds every letter of
      // the query.
      const bool start = pool_[e.spaced] == first;
      const bool within = contain && (q.squashedMask & ~e.squashedMask) == 0 &&
                          e.squashedLen >= q.squashed.size();
      bool others = start || within;
      if (!others) {
        bool anySimilar = false;
        for (std::uint32_t k = 0; k < e.count && !anySimilar; ++k)
          anySimilar = similar[refs_[e.refs + k].word] != 0;
        others = anySimilar && similarCanReach(e, floor);
      }
      if (!others) {
        if (BelowFloor(q.squashedChars, q.squashedMask, e.squashedChars, e.squashedMask,
                       floor / kEditWeight))
          continue;
        editOnly = true;
      }
    }
    Text c;
    c.spaced = std::string_view(pool_).substr(e.spaced, e.spacedLen);
    c.squashed = std::string_view(pool_).substr(e.squashed, e.squashedLen);
    c.squashedChars = e.squashedChars;
    c.squashedMask = e.squashedMask;
    double s;
    if (editOnly) {
      s = EditScore(q, c);
    } else {
      tokens.clear();
      matrix.assign(nq * e.count, 0);
      for (std::uint32_t k = 0; k < e.count; ++k) {
        const Ref& r = refs_[e.refs + k];
        const Word& d = dict_[r.word];
        tokens.push_back(Token{r.off, d.len, d.chars, d.mask, -1, d.hash});
        for (std::size_t i = 0; i < nq; ++i) matrix[i * e.count + k] = sims[r.word * nq + i];
      }
      c.tokens = tokens.data();
      c.count = tokens.size();
      s = ScorePrepared(q, c, floor, matrix.data());
    }
    if (s <= 0) s = 0;
    if (s < minimum) continue;
    const Hit hit{pos, s};
    if (!bounded) {
      out.push_back(hit);
    } else if (out.size() < cap) {
      out.push_back(hit);
      std::push_heap(out.begin(), out.end(), better);  // the worst on top
    } else if (better(hit, out.front())) {
      std::pop_heap(out.begin(), out.end(), better);
      out.back() = hit;
      std::push_heap(out.begin(), out.end(), better);
    }
  }
  std::sort(out.begin(), out.end(), better);
  return out;
}

}  // namespace veltrano::fuzzy
