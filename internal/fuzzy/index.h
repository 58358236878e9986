// A list of names prepared once for many searches: the catalog of a big
// library, searched on every keystroke of the command bar.
//
// Search gives exactly what Search (fuzzy.h) gives for items with these
// names, no aliases and no boost, in the order they were added; it only does
// less work. Every name is tokenised once, when it is added; the words that
// names share are compared with the query once per search; names that no
// rule can score high enough are passed over after a few comparisons; and
// only the best `limit` results are kept while walking.
//
// Add and Finish are for building and are not synchronised; a finished Index
// is read-only and Search may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::fuzzy {

class Index {
 public:
  // Appends a name; its position is the number of names added before it.
  void Add(std::string_view name);
  // Gives back the spare room of the building; no Add after it is needed.
  void Finish();

  std::size_t size() const { return entries_.size(); }
  // Bytes held, for the memory figures.
  std::size_t Bytes() const;

  struct Hit {
    std::uint32_t pos = 0;
    double score = 0;
    bool operator==(const Hit&) const = default;
  };
  // The positions whose names score at least `minimum` against query, best
  // first (ties: shorter name, then earlier position), at most `limit` when
  // limit is positive. With `keep`, only the positions it accepts take part,
  // as if the others had never been added.
  std::vector<Hit> Search(std::string_view query, int limit, double minimum,
                          const std::function<bool(std::uint32_t)>& keep = {}) const;

 private:
  struct Entry {
    std::uint32_t spaced = 0, spacedLen = 0;  // in pool_
    std::uint32_t squashed = 0, squashedLen = 0;
    std::uint32_t squashedChars = 0;
    std::uint32_t refs = 0, count = 0;  // tokens: refs_[refs, refs + count)
    std::uint32_t nameLen = 0;          // bytes of the name as added
    std::uint64_t squashedMask = 0;
  };
  // A token of a name: which word it is and where it starts in the name's
  // spaced form.
  struct Ref {
    std::uint32_t word = 0;
    std::uint32_t off = 0;
  };
  struct Word {
    std::uint32_t off = 0, len = 0, chars = 0, hash = 0;  // text in words_
    std::uint64_t mask = 0;
  };

  std::uint32_t wordOf(std::string_view text, std::uint32_t hash, std::uint32_t chars,
                       std::uint64_t mask);

  std::string pool_;
  std::vector<Entry> entries_;
  std::vector<Ref> refs_;
  std::string words_;
  std::vector<Word> dict_;
  std::vector<std::uint32_t> slots_;  // open addressing over dict_, 1 + index; 0 = free
};

}  // namespace veltrano::fuzzy
