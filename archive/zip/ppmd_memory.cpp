/*
 * Implements the PPMd model's allocator over one block: text at the bottom, units above it, free
 * blocks chained per size through their own first 12 bytes. A request tries its exact-size list,
 * then the gap between lo_unit and hi_unit, then a rare path that merges adjacent free blocks,
 * splits a larger one, or takes units from below units_start. Freed blocks go to the front of
 * their list, so the order of frees decides which block comes next. reset sets the area pointers,
 * which allocate leaves alone.
 */
#include "archive/zip/ppmd_memory.hpp"

#include <array>
#include <new>

namespace archive::zip::detail::ppmd {
namespace {

// A free node: a stamp of all ones, the next node's reference, its size in units.
constexpr std::uint32_t kFreeStamp = 0xFFFFFFFF;
std::uint32_t stamp(const unsigned char* node) { return load32(node); }
std::uint32_t next_of(const unsigned char* node) { return load32(node + 4); }
std::uint32_t units_in(const unsigned char* node) { return load32(node + 8); }

// Block sizes: 1 to 4 units by one, to 12 by two, to 24 by three, to 128 by four.
struct SizeTables {
  std::array<std::uint8_t, kIndexCount> units{};
  std::array<std::uint8_t, 128> index{};
};

// Sizes run 1 to 4, then 6 to 12, 15 to 24 and 28 to 128 by fours, 38 in all; index gives the
// smallest size holding n+1 units, so 5 units gets index 4, the 6-unit size.
constexpr SizeTables make_size_tables() {
  SizeTables t;
  unsigned k = 0;
  for (unsigned i = 0; i < kIndexCount; ++i) {
    k += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    t.units[i] = static_cast<std::uint8_t>(k);
  }
  for (unsigned n = 0, i = 0; n < 128; ++n) {
    if (t.units[i] < n + 1) ++i;
    t.index[n] = static_cast<std::uint8_t>(i);
  }
  return t;
}

constexpr SizeTables kSizes = make_size_tables();
static_assert(kSizes.units[kIndexCount - 1] == 128);

std::uint32_t bytes_of(unsigned units) { return units * kUnitSize; }

}  // namespace

unsigned Memory::units_of(unsigned index) { return kSizes.units[index]; }
unsigned Memory::index_of(unsigned units) { return kSizes.index[units - 1]; }

bool Memory::allocate(std::uint32_t size) {
  // The kOrigin bytes ahead of the text keep every text byte and unit at a nonzero offset, so a
  // reference of 0 can mark an empty list.
  block_.reset(new (std::nothrow) unsigned char[kOrigin + std::size_t{size}]);
  if (!block_) return false;
  base_ = block_.get();
  size_ = size;
  return true;
}

void Memory::reset() {
  std::memset(free_list_, 0, sizeof free_list_);
  std::memset(stamps_, 0, sizeof stamps_);
  reset_text();
  hi_unit = text + size_;
  // The units take seven eighths of the size in whole units: for 1 MiB, 1,048,576 / 8 / 12 =
  // 10,922, times 7 is 76,454 units or 917,448 bytes.
  lo_unit = units_start = hi_unit - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count = 0;
}

void Memory::insert_node(Ptr node, unsigned index) {
  store32(node, kFreeStamp);
  store32(node + 4, free_list_[index]);
  store32(node + 8, units_of(index));
  free_list_[index] = ref(node);
  ++stamps_[index];
}

Ptr Memory::remove_node(unsigned index) {
  Ptr node = at(free_list_[index]);
  free_list_[index] = next_of(node);
  --stamps_[index];
  return node;
}

void Memory::split_block(Ptr p, unsigned old_index, unsigned new_index) {
  const unsigned rest = units_of(old_index) - units_of(new_index);
  p += bytes_of(units_of(new_index));
  unsigned i = index_of(rest);
  // A remainder with no size of its own becomes the largest smaller size plus a tail of 1 to 4
  // units: 15 less 4 leaves 11, freed as 10 at p and 1 above, the tail first.
  if (units_of(i) != rest) {
    const unsigned k = units_of(--i);
    insert_node(p + bytes_of(k), index_of(rest - k));
  }
  insert_node(p, i);
}

// Merges each free block with the free blocks right above it, list by list,
// then hands the merged blocks out again in that order.
void Memory::glue_free_blocks() {
  glue_count = 1 << 13;
  std::memset(stamps_, 0, sizeof stamps_);
  // A guard, so that the free run below lo_unit ends there.
  if (lo_unit != hi_unit) store32(lo_unit, 0);
  std::uint32_t head = 0;
  unsigned char* link = nullptr;  // the last kept node, whose next is set
  for (unsigned i = 0; i < kIndexCount; ++i) {
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Ptr node = at(next);
      const std::uint32_t following = next_of(node);
      if (units_in(node) != 0) {
        if (link == nullptr) {
          head = next;
        } else {
          store32(link + 4, next);
        }
        link = node;
        std::uint32_t units = units_in(node);
        for (Ptr above = node + bytes_of(units); stamp(above) == kFreeStamp; above = node + bytes_of(units)) {
          units += units_in(above);
          // An absorbed node stays on the chain being walked; its count of 0 makes both passes
          // skip it.
          store32(above + 8, 0);
        }
        store32(node + 8, units);
      }
      next = following;
    }
  }
  if (link != nullptr) store32(link + 4, 0);
  while (head != 0) {
    Ptr node = at(head);
    head = next_of(node);
    unsigned units = units_in(node);
    if (units == 0) continue;
    // Merged runs over 128 units are cut into 128-unit blocks; 301 units give two of 128, then 45,
    // freed as 44 and 1.
    for (; units > 128; units -= 128, node += bytes_of(128)) insert_node(node, kIndexCount - 1);
    unsigned i = index_of(units);
    if (units_of(i) != units) {
      const unsigned k = units_of(--i);
      insert_node(node + bytes_of(k), index_of(units - k));
    }
    insert_node(node, i);
  }
}

Ptr Memory::alloc_units_rare(unsigned index) {
  // glue_count counts down the takes from below units_start after a merge; merging runs again only
  // once it reaches 0, and reset sets it to 0, so the first rare request merges.
  if (glue_count == 0) {
    glue_free_blocks();
    if (has_free(index)) return remove_node(index);
  }
  unsigned i = index;
  do {
    if (++i == kIndexCount) {
      const std::uint32_t n = bytes_of(units_of(index));
      --glue_count;
      if (static_cast<std::uint32_t>(units_start - text) > n) return units_start -= n;
      return nullptr;
    }
  } while (!has_free(i));
  Ptr block = remove_node(i);
  split_block(block, i, index);
  return block;
}

Ptr Memory::alloc_units(unsigned index) {
  if (has_free(index)) return remove_node(index);
  const std::uint32_t n = bytes_of(units_of(index));
  if (n <= static_cast<std::uint32_t>(hi_unit - lo_unit)) {
    Ptr block = lo_unit;
    lo_unit += n;
    return block;
  }
  return alloc_units_rare(index);
}

Ptr Memory::alloc_context() {
  if (hi_unit != lo_unit) return hi_unit -= kUnitSize;
  if (has_free(0)) return remove_node(0);
  return alloc_units_rare(0);
}

Ptr Memory::shrink_units(Ptr old, unsigned old_units, unsigned new_units) {
  const unsigned i0 = index_of(old_units), i1 = index_of(new_units);
  if (i0 == i1) return old;
  if (has_free(i1)) {
    Ptr block = remove_node(i1);
    std::memcpy(block, old, bytes_of(new_units));
    insert_node(old, i0);
    return block;
  }
  split_block(old, i0, i1);
  return old;
}

Ptr Memory::move_units_up(Ptr old, unsigned units) {
  const unsigned index = index_of(units);
  // Moves only when the list's first free block lies above old and old is within 16 KiB of
  // units_start; an empty list has head 0 and always leaves old in place, which also keeps
  // remove_node off an empty list.
  if (old > units_start + 16 * 1024 || ref(old) > free_list_[index]) return old;
  Ptr block = remove_node(index);
  std::memcpy(block, old, bytes_of(units));
  if (old != units_start) {
    insert_node(old, index);
  } else {
    units_start += bytes_of(units_of(index));
  }
  return block;
}

void Memory::special_free_unit(Ptr p) {
  if (p != units_start) {
    insert_node(p, 0);
  } else {
    units_start += kUnitSize;
  }
}

void Memory::expand_text_area() {
  std::uint32_t count[kIndexCount] = {};
  if (lo_unit != hi_unit) store32(lo_unit, 0);
  // Free blocks right above the text area join it; their stamps are cleared
  // so that they can be found in the free lists.
  while (stamp(units_start) == kFreeStamp) {
    Ptr node = units_start;
    store32(node, 0);
    ++count[index_of(units_in(node))];
    units_start = node + bytes_of(units_in(node));
  }
  for (unsigned i = 0; i < kIndexCount; ++i) {
    unsigned char* link = nullptr;  // the node before, or none for the list head
    std::uint32_t next = free_list_[i];
    while (count[i] != 0 && next != 0) {
      Ptr node = at(next);
      if (stamp(node) == 0) {
        next = next_of(node);
        if (link == nullptr) {
          free_list_[i] = next;
        } else {
          store32(link + 4, next);
        }
        --stamps_[i];
        --count[i];
      } else {
        link = node;
        next = next_of(node);
      }
    }
  }
}

std::uint32_t Memory::used() const {
  std::uint32_t free_units = 0;
  // Used bytes are the size less the gap between lo_unit and hi_unit, the space between text and
  // units_start, and every listed free block.
  for (unsigned i = 0; i < kIndexCount; ++i) free_units += stamps_[i] * units_of(i);
  return size_ - static_cast<std::uint32_t>(hi_unit - lo_unit) - static_cast<std::uint32_t>(units_start - text) -
         bytes_of(free_units);
}

}  // namespace archive::zip::detail::ppmd
