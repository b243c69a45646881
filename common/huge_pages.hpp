#pragma once
// Asks the kernel to back a large buffer with 2 MB pages before it is first written.
// Filling fresh memory is dominated by one page fault per 4 KB (on a virtual machine
// each costs microseconds); a whole-recording buffer then faults a few hundred times
// instead of tens of thousands. Only advice: the contents and the result never change.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace common {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The whole 2 MB pages inside [data, data + bytes); smaller buffers are left alone.
inline void advise_huge_pages(void* data, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

inline constexpr std::size_t kPage = std::size_t{4} << 10;

// For a buffer about to be filled whole: its large pages advised, then every whole 4 KB
// page inside it mapped in one call in place of one fault each. Pages already mapped
// keep their contents; a kernel without the call just faults as before.
inline void prefault_pages(void* data, std::size_t bytes) {
  advise_huge_pages(data, bytes);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace common
