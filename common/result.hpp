#pragma once
// Result<T>: a value, or a message that names the failed step and carries its cause.
// Failures are values throughout Velmora; no exception crosses a library boundary.
// BasicResult<T, E> is the same with an error type of a library's own.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

// The failure side of a Result: one text, as it reaches the user or the page.
struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T, class E>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  BasicResult(E error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const {
    assert(!ok());
    return std::get<1>(data_);
  }

 private:
  std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] BasicResult<void, E> {
 public:
  BasicResult() = default;
  BasicResult(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<E> error_;
};

template <class T>
class [[nodiscard]] Result : public BasicResult<T, Failure> {
  using Base = BasicResult<T, Failure>;

 public:
  using Base::Base;

  const std::string& error() const { return Base::error().message; }
  // The failure, to pass on unchanged from a step of another value type.
  Failure failure() const { return Base::error(); }
};

using Status = Result<void>;

}  // namespace common
