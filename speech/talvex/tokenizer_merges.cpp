/*
 * Gives each distinct text a number in the order it is first seen, and records each merge as three
 * such numbers, the merge's rank being its position in merges_. A pair of text numbers finds its
 * rank through an open-addressing table with linear probing. The table's size is a power of two
 * and it is kept at most half full. Merges must be added in merge-list order, because each rank is
 * the count of merges already added.
 */
#include "speech/talvex/tokenizer_merges.hpp"

#include <algorithm>

namespace talvex::tokenizer {

std::uint32_t MergeTable::number(std::string_view text) {
  if (const auto it = text_ids_.find(text); it != text_ids_.end()) return it->second;
  // A new text takes the next number, so the numbers run 0, 1, 2 with no gaps; for example, the
  // third distinct text gets 2.
  const auto id = static_cast<std::uint32_t>(text_ids_.size());
  text_ids_.emplace(std::string(text), id);
  return id;
}

// The slot that holds `pair`, or the empty one where it would go.
std::size_t MergeTable::slot_of(std::uint64_t pair) const {
  // The size is a power of two (16, then doubling), so the mask wraps the probe, and a table at
  // most half full always has an empty slot that ends the loop.
  const std::size_t mask = slots_.size() - 1;
  // Fibonacci hashing spreads the consecutive text numbers over the table.
  std::size_t at = static_cast<std::size_t>((pair * 0x9E3779B97F4A7C15u) >> 32) & mask;
  while (slots_[at].pair != pair && slots_[at].pair != kNoPair) at = (at + 1) & mask;
  return at;
}

void MergeTable::insert(std::uint64_t pair, std::uint32_t rank) {
  // The table grows before it would pass half full: with 16 slots, adding the ninth merge doubles
  // it to 32 and reinserts every pair.
  if (2 * (merges_.size() + 1) > slots_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()), Slot{kNoPair, 0});
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.pair != kNoPair) slots_[slot_of(slot.pair)] = slot;
  }
  Slot& slot = slots_[slot_of(pair)];
  // A pair listed twice keeps the rank of its first listing, which is the lower rank.
  if (slot.pair == kNoPair) slot = {pair, rank};
}

void MergeTable::add(std::string_view left, std::string_view right) {
  std::string merged(left);
  merged += right;
  const Merge merge{number(left), number(right), number(merged)};
  // Ranks are positions in the file's merge list, far below 2^32.
  insert(pair_key(merge.left, merge.right), static_cast<std::uint32_t>(merges_.size()));
  merges_.push_back(merge);
}

std::optional<std::uint32_t> MergeTable::text_id(std::string_view text) const {
  const auto it = text_ids_.find(text);
  if (it == text_ids_.end()) return std::nullopt;
  return it->second;
}

void MergeTable::for_each_text(const std::function<void(const std::string&, std::uint32_t)>& visit) const {
  for (const auto& [text, id] : text_ids_) visit(text, id);
}

std::optional<std::uint32_t> MergeTable::rank(std::uint32_t left, std::uint32_t right) const {
  // Before any merge is added there are no slots, so slot_of could not index the table.
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(pair_key(left, right))];
  if (slot.pair == kNoPair) return std::nullopt;
  return slot.rank;
}

}  // namespace talvex::tokenizer
