#pragma once
// The merge list of a BPE vocabulary over numbered texts: every text that a
// merge names or makes gets a number, so encoding looks a pair up by two
// numbers and carries numbers on its symbols instead of strings.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvex::tokenizer {

class MergeTable {
 public:
  // A merge by text numbers: left and right make merged.
  struct Merge {
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t merged;
  };

  // Adds the merge of the next rank (the position in the file's list); a pair
  // listed again keeps its first rank.
  void add(std::string_view left, std::string_view right);

  // The number of a text that some merge names or makes.
  std::optional<std::uint32_t> text_id(std::string_view text) const;
  std::size_t text_count() const { return text_ids_.size(); }
  // Every numbered text with its number, in no order.
  void for_each_text(const std::function<void(const std::string&, std::uint32_t)>& visit) const;

  // The rank of merging two numbered texts (lower merges first), if listed.
  std::optional<std::uint32_t> rank(std::uint32_t left, std::uint32_t right) const;
  // The merge of a rank that rank() gave.
  const Merge& merge(std::uint32_t rank) const { return merges_[rank]; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // The rank of a pair, in open addressing with linear probing: a look-up reads
  // one cache line, where a node-based map reads two and divides.
  struct Slot {
    std::uint64_t pair;
    std::uint32_t rank;
  };
  static constexpr std::uint64_t kNoPair = UINT64_MAX;  // no two text numbers reach it
  static std::uint64_t pair_key(std::uint32_t left, std::uint32_t right) { return std::uint64_t{left} << 32 | right; }
  std::size_t slot_of(std::uint64_t pair) const;
  void insert(std::uint64_t pair, std::uint32_t rank);
  std::uint32_t number(std::string_view text);

  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> text_ids_;
  std::vector<Slot> slots_;  // a power of two long, at most half full
  std::vector<Merge> merges_;
};

}  // namespace talvex::tokenizer
