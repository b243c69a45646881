#pragma once
// FFTW's planner keeps process-wide state that is not thread-safe: creating or destroying
// any plan, in any library of the process, must hold this one lock. Executing a plan of
// one's own needs no lock.

#include <mutex>

namespace common {

inline std::mutex& fft_planner_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace common
