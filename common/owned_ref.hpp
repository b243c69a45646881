#pragma once
// OwnedRef<T, Release>: holds one reference to a reference-counted value and
// gives it back with Release when it goes, so no path forgets it.

#include <utility>

namespace common {

template <class T, auto Release>
class OwnedRef {
 public:
  OwnedRef() = default;
  // Takes over the reference (null holds nothing).
  explicit OwnedRef(const T* ref) : ref_(ref) {}
  OwnedRef(OwnedRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  ~OwnedRef() {
    if (ref_) Release(ref_);
  }

  const T* get() const { return ref_; }
  // Hands the reference to the caller, who then gives it back.
  const T* release() { return std::exchange(ref_, nullptr); }

 private:
  const T* ref_ = nullptr;
};

}  // namespace common
