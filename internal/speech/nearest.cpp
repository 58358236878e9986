/*
 * Turns the grammar's JSGF text into a graph of letters and searches it. The constructor cuts the
 * text into rules, parses each into a tree and writes out the public rule's tree as numbered nodes
 * joined by edges, some with a letter and some without. An edge leads only to a higher-numbered
 * node, and both the edit-distance search in Find and the letter-by-letter walk in Start, Step and
 * Ends rely on that to finish in one pass in node order. Rule skips the graph and reads the stored
 * text again.
 */
#include "internal/speech/nearest.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "internal/speech/words.h"

namespace veltrano::speech {

namespace {

// The JSGF that BuildGrammar writes, as a tree: words, references to
// rules, sequences, alternatives and optional parts.
struct node {
  // Word and Ref use only `text`, the other kinds only `parts`. An Opt holds exactly one part,
  // which the graph builder reads without a check.
  enum Kind { Word, Ref, Seq, Alt, Opt } kind = Seq;
  std::string text;  // the word, or the rule's name
  std::vector<node> parts;
};

// Recursive descent over one rule's body: Alternatives and Sequence call each other for brackets
// and share the cursor i_. It reads through a view, so the text must outlive the parser, but the
// nodes it returns own their strings.
class parser {
 public:
  explicit parser(std::string_view s) : s_(s) {}
  node Alternatives() {
    node alt{node::Alt, "", {}};
    alt.parts.push_back(Sequence());
    while (Skip('|')) alt.parts.push_back(Sequence());
    // A lone alternative is returned bare, so a plain sequence gets no needless join node in the
    // graph.
    return alt.parts.size() == 1 ? std::move(alt.parts[0]) : alt;
  }

 private:
  node Sequence() {
    node seq{node::Seq, "", {}};
    for (;;) {
      Space();
      if (i_ >= s_.size() || s_[i_] == '|' || s_[i_] == ')' || s_[i_] == ']' || s_[i_] == ';')
        break;
      const char c = s_[i_];
      if (c == '(' || c == '[') {
        ++i_;
        node inner = Alternatives();
        Skip(c == '(' ? ')' : ']');
        if (c == '[') inner = node{node::Opt, "", {std::move(inner)}};
        seq.parts.push_back(std::move(inner));
      } else if (c == '<') {
        const std::size_t close = s_.find('>', i_);
        // With no closing '>' the rest of the body is dropped, and what was read so far is kept.
        if (close == std::string_view::npos) break;
        seq.parts.push_back({node::Ref, std::string(s_.substr(i_ + 1, close - i_ - 1)), {}});
        i_ = close + 1;
      } else {
        const std::size_t from = i_;
        constexpr std::string_view kBreaks = " \t\n|()[]<;";
        while (i_ < s_.size() && kBreaks.find(s_[i_]) == std::string_view::npos) ++i_;
        if (i_ == from) {
          ++i_;  // a character the grammar never writes: passed over
          continue;
        }
        seq.parts.push_back({node::Word, std::string(s_.substr(from, i_ - from)), {}});
      }
    }
    return seq;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n')) ++i_;
  }
  bool Skip(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

// The rules of the grammar's text, by name, with the public rule's name.
std::map<std::string, std::string_view, std::less<>> Rules(std::string_view jsgf,
                                                           std::string& publicRule) {
  // The views in the map point into `jsgf`, so the caller must keep that text alive. A statement
  // that starts with neither "<" nor "public <" is passed over, and when a name comes twice the
  // later body wins.
  std::map<std::string, std::string_view, std::less<>> rules;
  std::size_t at = 0;
  while (at < jsgf.size()) {
    std::size_t eol = jsgf.find(";\n", at);
    if (eol == std::string_view::npos) eol = jsgf.size();
    std::string_view line = jsgf.substr(at, eol - at);
    at = eol + 2;
    bool isPublic = false;
    if (line.starts_with("public ")) {
      isPublic = true;
      line.remove_prefix(7);
    }
    if (!line.starts_with("<")) continue;
    const std::size_t close = line.find("> = ");
    if (close == std::string_view::npos) continue;
    // For "<libname> = a | b", `close` is 8: the name is the 7 characters from 1, and the body
    // starts at 12.
    std::string name(line.substr(1, close - 1));
    if (isPublic) publicRule = name;
    rules[name] = line.substr(close + 4);
  }
  return rules;
}

constexpr std::size_t kMaxLetters = 160;  // longer than any command said in one breath

}  // namespace

Sentences::Sentences(const Grammar& grammar) : jsgf_(grammar.JSGF()) {
  std::string top;
  const auto texts = Rules(jsgf_, top);
  std::map<std::string, node, std::less<>> trees;
  for (const auto& [name, body] : texts) trees[name] = parser(body).Alternatives();

  std::int32_t nodes = 1;
  // Each letter gets a fresh node, so a node entered by a letter has just that one edge coming in.
  // Find depends on this when it reads the letters back.
  auto add = [&](std::int32_t from, char letter) {
    edges_.push_back({from, nodes, letter});
    return nodes++;
  };
  // Returns the node where `n` ends when it starts at `from`. References
  // are written out in place: the grammar refers to its big rules once.
  auto build = [&](auto& self, const node& n, std::int32_t from, int depth) -> std::int32_t {
    if (depth > 32) return from;  // a grammar that refers to itself: cut short
    switch (n.kind) {
      case node::Word: {
        std::int32_t at = from;
        for (char c : n.text) at = add(at, c);
        return add(at, ' ');
      }
      case node::Ref: {
        auto it = trees.find(n.text);
        // A reference to an unknown rule adds nothing: the sentence goes on from the same node.
        return it == trees.end() ? from : self(self, it->second, from, depth + 1);
      }
      case node::Seq: {
        std::int32_t at = from;
        for (const node& p : n.parts) at = self(self, p, at, depth);
        return at;
      }
      case node::Alt: {
        std::vector<std::int32_t> ends;
        for (const node& p : n.parts) ends.push_back(self(self, p, from, depth));
        // The join is numbered after all the branches, to keep every edge going forward. From node
        // 0, "a | b" makes nodes 1 and 2 for "a ", 3 and 4 for "b ", then join 5 with letterless
        // edges from 2 and 4.
        const std::int32_t join = nodes++;
        for (std::int32_t e : ends) edges_.push_back({e, join, 0});
        return join;
      }
      case node::Opt: {
        const std::int32_t e = self(self, n.parts[0], from, depth);
        const std::int32_t join = nodes++;
        edges_.push_back({from, join, 0});
        edges_.push_back({e, join, 0});
        return join;
      }
    }
    return from;
  };
  if (auto it = trees.find(top); it != trees.end()) end_ = build(build, it->second, 0, 0);
  std::stable_sort(edges_.begin(), edges_.end(),
                   [](const edge& a, const edge& b) { return a.from < b.from; });
  // Counts the edges of each node one place to the right, then sums them, so node u owns edges
  // first_[u] up to but not including first_[u + 1]. Three nodes with 2, 1 and 0 edges give 0, 2,
  // 3, 3.
  first_.assign(static_cast<std::size_t>(nodes) + 1, 0);
  for (const edge& e : edges_) ++first_[static_cast<std::size_t>(e.from) + 1];
  for (std::size_t i = 1; i < first_.size(); ++i) first_[i] += first_[i - 1];
}

Nearest Sentences::Find(std::string_view text) const {
  Nearest out;
  std::string said;
  for (const auto& w : SpokenWords(text)) said += w + ' ';
  out.Letters = said.size();
  // Edits stays 0 on this return, so a caller must look at Words before taking zero edits for a
  // perfect match.
  if (said.empty() || said.size() > kMaxLetters || end_ == 0) return out;

  const std::size_t n = first_.size() - 1;
  // Halved so that adding an edit to an unreached node's cost cannot wrap round to a small number.
  constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max() / 2;
  // For every letter of the text and every node: the fewest edits that
  // reach it, and how (the node before, and whether a letter of the text,
  // of the grammar or of both was used).
  enum : std::uint32_t { Pass = 0, Insert = 1, Take = 2, Drop = 3 };
  // One row per letter used, each entry packing the previous node above two bits for the move. The
  // limit on letters bounds this table, which grows with text length times nodes.
  std::vector<std::uint32_t> back((said.size() + 1) * n, 0);
  std::vector<std::uint32_t> cost(n, kFar), next(n, kFar);
  auto relax = [&](std::vector<std::uint32_t>& c, std::uint32_t* b) {
    // Spends no letter of the text: a lettered edge costs one insertion, a letterless one nothing.
    // Going up in node order means c[u] is final before its edges are followed.
    for (std::size_t u = 0; u < n; ++u) {
      if (c[u] >= kFar) continue;
      for (std::int32_t k = first_[u]; k < first_[u + 1]; ++k) {
        const edge& e = edges_[static_cast<std::size_t>(k)];
        const std::uint32_t v = c[u] + (e.letter != 0 ? 1 : 0);
        if (v < c[static_cast<std::size_t>(e.to)]) {
          c[static_cast<std::size_t>(e.to)] = v;
          b[e.to] = static_cast<std::uint32_t>(u) << 2 | (e.letter != 0 ? Insert : Pass);
        }
      }
    }
  };
  cost[0] = 0;
  relax(cost, back.data());
  for (std::size_t i = 0; i < said.size(); ++i) {
    std::uint32_t* b = back.data() + (i + 1) * n;
    for (std::size_t v = 0; v < n; ++v) {
      // Dropping the text's letter leaves the node as it was, at one edit more. This also
      // overwrites every value that the swap left in `next`.
      next[v] = cost[v] + 1;
      b[v] = static_cast<std::uint32_t>(v) << 2 | Drop;
    }
    for (const edge& e : edges_) {
      if (e.letter == 0) continue;
      const std::uint32_t c =
          cost[static_cast<std::size_t>(e.from)] + (e.letter == said[i] ? 0 : 1);
      // Taking an edge uses up a letter on both sides, free when they match and one edit when they
      // differ. On a tie the drop stays.
      if (c < next[static_cast<std::size_t>(e.to)]) {
        next[static_cast<std::size_t>(e.to)] = c;
        b[e.to] = static_cast<std::uint32_t>(e.from) << 2 | Take;
      }
    }
    // Must come after the drops and takes, since insertions build on this row's costs.
    relax(next, b);
    std::swap(cost, next);
  }

  out.Edits = cost[static_cast<std::size_t>(end_)];
  std::string words;
  std::size_t i = said.size();
  std::size_t v = static_cast<std::size_t>(end_);
  // Walks back from the end node to the start, collecting letters in reverse. For "play
  // rocketleague" the single Insert is the space after "rocket", so Edits is 1.
  while (i > 0 || v != 0) {
    const std::uint32_t b = back[i * n + v];
    const std::size_t u = b >> 2;
    const std::uint32_t how = b & 3;
    if (how == Insert || how == Take) {
      for (std::int32_t k = first_[u]; k < first_[u + 1]; ++k)
        if (static_cast<std::size_t>(edges_[static_cast<std::size_t>(k)].to) == v)
          words += edges_[static_cast<std::size_t>(k)].letter;
    }
    if (how == Take || how == Drop) --i;
    v = u;
  }
  std::reverse(words.begin(), words.end());
  while (!words.empty() && words.back() == ' ') words.pop_back();
  out.Words = std::move(words);
  return out;
}

Sentences::Position Sentences::Start() const {
  if (end_ == 0) return {};
  return Step({}, 0);
}

// With letter 0: the closure of `at` (and of the start, when `at` is
// empty) over letterless edges. Edges go forward only, so one pass in
// node order closes the set.
Sentences::Position Sentences::Step(const Position& at, char letter) const {
  std::vector<std::int32_t> next;
  if (letter == 0) {
    next = at.empty() ? Position{0} : at;
  } else {
    // No letterless edges need following first, because each Position returned is already closed
    // over them. An empty Position stays empty for a real letter, while letter 0 would put it back
    // at the start.
    for (std::int32_t u : at)
      for (std::int32_t k = first_[static_cast<std::size_t>(u)];
           k < first_[static_cast<std::size_t>(u) + 1]; ++k)
        if (edges_[static_cast<std::size_t>(k)].letter == letter)
          next.push_back(edges_[static_cast<std::size_t>(k)].to);
  }
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  for (std::size_t i = 0; i < next.size(); ++i) {
    const std::int32_t u = next[i];
    for (std::int32_t k = first_[static_cast<std::size_t>(u)];
         k < first_[static_cast<std::size_t>(u) + 1]; ++k) {
      const edge& e = edges_[static_cast<std::size_t>(k)];
      if (e.letter != 0) continue;
      // Kept sorted: the target is later than every node before it.
      auto pos = std::lower_bound(next.begin() + static_cast<long>(i) + 1, next.end(), e.to);
      if (pos == next.end() || *pos != e.to) next.insert(pos, e.to);
    }
  }
  return next;
}

bool Sentences::Ends(const Position& at) const {
  // The space after the last word belongs to the sentence: "mute " ends one, "mute" does not yet.
  return std::binary_search(at.begin(), at.end(), end_);
}

std::vector<std::string> Sentences::Rule(std::string_view name) const {
  std::string top;
  const auto rules = Rules(jsgf_, top);
  auto it = rules.find(name);
  if (it == rules.end()) return {};
  std::vector<std::string> out;
  std::string_view body = it->second;
  // Splits the raw text without parsing it, so a bar inside brackets would cut there too, and a
  // reference comes back with its angle brackets.
  while (!body.empty()) {
    const std::size_t bar = body.find(" | ");
    out.emplace_back(body.substr(0, bar));
    if (bar == std::string_view::npos) break;
    body.remove_prefix(bar + 3);
  }
  return out;
}

}  // namespace veltrano::speech
