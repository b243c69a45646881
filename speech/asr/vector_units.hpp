#pragma once
// Whether the processor has the vector units that the feature steps' eight- and
// four-lane paths are written for; the choice is made once, at first use.

namespace talvex::audio {

#if defined(__x86_64__)
inline bool has_avx2_fma() {
  static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return present;
}
#else
inline bool has_avx2_fma() { return false; }
#endif

}  // namespace talvex::audio
