#pragma once
// The memory of a PPMd variant I model: one block of the member's stated size,
// a text area growing up from its start and 12-byte units above it, handed
// out in 38 sizes of 1 to 128 units with a free list per size. The encoder's
// model runs out of memory at the same symbol only if every allocation,
// split and merge here matches its own, so the order of the free lists is
// part of the format.

#include <cstdint>
#include <cstring>
#include <memory>

namespace archive::zip::detail::ppmd {

using Ptr = unsigned char*;

constexpr std::uint32_t kUnitSize = 12;
constexpr unsigned kIndexCount = 38;

// Units, contexts and states are reinterpreted as the model grows and
// shrinks, so their fields are copied in and out rather than cast.
inline std::uint16_t load16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store16(unsigned char* p, std::uint32_t v) {
  const auto w = static_cast<std::uint16_t>(v);
  std::memcpy(p, &w, sizeof w);
}
inline void store32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

class Memory {
 public:
  // False when the block cannot be had.
  bool allocate(std::uint32_t size);
  std::uint32_t size() const { return size_; }

  Ptr at(std::uint32_t ref) const { return base_ + ref; }
  std::uint32_t ref(const unsigned char* p) const { return static_cast<std::uint32_t>(p - base_); }

  // Empties everything: no free units, the text area at its start.
  void reset();
  void reset_text() { text = base_ + kOrigin; }

  static unsigned units_of(unsigned index);
  static unsigned index_of(unsigned units);

  // Each gives nullptr when the memory is full.
  Ptr alloc_context();
  Ptr alloc_units(unsigned index);
  Ptr shrink_units(Ptr old, unsigned old_units, unsigned new_units);
  // Moves a block down to a free one of its size near the text area, or leaves it.
  Ptr move_units_up(Ptr old, unsigned units);
  bool has_free(unsigned index) const { return free_list_[index] != 0; }
  void insert_node(Ptr node, unsigned index);
  void free_units(Ptr p, unsigned units) { insert_node(p, index_of(units)); }
  // A unit right above the text area goes to the text area.
  void special_free_unit(Ptr p);
  // Free units right above the text area go to the text area.
  void expand_text_area();
  std::uint32_t used() const;

  Ptr text = nullptr;         // where the next symbol goes
  Ptr units_start = nullptr;  // the lowest unit
  Ptr lo_unit = nullptr;      // states are taken upwards from here,
  Ptr hi_unit = nullptr;      // contexts downwards from here
  std::uint32_t glue_count = 0;

 private:
  // References are offsets into the block; 0 stands for none.
  static constexpr std::uint32_t kOrigin = 4;

  Ptr remove_node(unsigned index);
  void split_block(Ptr p, unsigned old_index, unsigned new_index);
  void glue_free_blocks();
  Ptr alloc_units_rare(unsigned index);

  std::unique_ptr<unsigned char[]> block_;
  Ptr base_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t free_list_[kIndexCount] = {};
  std::uint32_t stamps_[kIndexCount] = {};  // nodes in each free list
};

}  // namespace archive::zip::detail::ppmd
