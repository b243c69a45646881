#pragma once
// Where the fields of PPMd states and contexts lie inside the model's units,
// and the limits the model's updates keep to.

#include "archive/zip/ppmd_memory.hpp"

namespace archive::zip::detail::ppmd {

inline constexpr unsigned kMaxOrder = 16;
inline constexpr unsigned kMaxFreq = 124;

// A state: symbol, frequency, successor; 6 bytes.
inline constexpr std::size_t kState = 6;
inline unsigned symbol(const unsigned char* s) { return s[0]; }
inline unsigned freq(const unsigned char* s) { return s[1]; }
inline void set_freq(Ptr s, std::uint32_t f) { s[1] = static_cast<unsigned char>(f); }
inline std::uint32_t successor(const unsigned char* s) { return load32(s + 2); }
inline void set_successor(Ptr s, std::uint32_t ref) { store32(s + 2, ref); }
inline void copy_state(Ptr to, const unsigned char* from) { std::memcpy(to, from, kState); }
inline void swap_states(Ptr a, Ptr b) {
  unsigned char t[kState];
  copy_state(t, a);
  copy_state(a, b);
  copy_state(b, t);
}
inline unsigned high_bit_flag(unsigned sym) { return sym >= 0x40 ? 0x08 : 0; }

// A context: its state count less one, flags, frequency total, states,
// suffix; 12 bytes. A context of one state holds it in place of the total
// and the states' reference.
inline unsigned num_stats(const unsigned char* c) { return c[0]; }
inline void set_num_stats(Ptr c, unsigned n) { c[0] = static_cast<unsigned char>(n); }
inline unsigned flags(const unsigned char* c) { return c[1]; }
inline void set_flags(Ptr c, unsigned f) { c[1] = static_cast<unsigned char>(f); }
inline std::uint32_t summ_freq(const unsigned char* c) { return load16(c + 2); }
inline void set_summ_freq(Ptr c, std::uint32_t f) { store16(c + 2, f); }
inline void set_stats(Ptr c, std::uint32_t ref) { store32(c + 4, ref); }
inline std::uint32_t suffix_ref(const unsigned char* c) { return load32(c + 8); }
inline void set_suffix(Ptr c, std::uint32_t ref) { store32(c + 8, ref); }
inline Ptr one_state(Ptr c) { return c + 2; }

}  // namespace archive::zip::detail::ppmd
