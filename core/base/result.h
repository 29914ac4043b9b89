// The value-or-message type that every operation of the core answers with.
//
// An operation either produces its value or fails with one error; across module
// boundaries the error is a plain message string written for the owner. Nothing
// in the core throws across a module boundary: callers test ok() and take
// value() or error().
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// Wraps an error so that it converts to any Result<T, E>.
template <class E>
struct Failure {
  E error;
};

// A failure carrying a message string.
inline Failure<std::string> fail(std::string message) { return {std::move(message)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Failure<F> f) : v_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { assert(!ok()); return std::get<1>(v_); }
  E&& take_error() { assert(!ok()); return std::get<1>(std::move(v_)); }
  // The failure again, to pass on as a Result of another value type.
  Failure<E> failure() const { return {error()}; }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Failure<F> f) : failed_(true), error_(std::move(f.error)) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { assert(failed_); return error_; }
  E&& take_error() { assert(failed_); return std::move(error_); }
  Failure<E> failure() const { return {error_}; }

 private:
  bool failed_ = false;
  E error_{};
};

using Status = Result<void>;
