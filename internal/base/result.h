// Errors as values.
//
// Every fallible operation in Veltrano returns a Result<T> (or Status, which is
// Result<void>). An Error carries one human-readable message and an identity
// chain: errors made with Error::Sentinel keep their identity through Wrap, so
// callers can recognise them with Is() without comparing text.
//
// Error and Result are plain values; they are safe to copy between threads.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veltrano {

class Error {
 public:
  // A plain error with a message and no identity worth testing for.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A recognisable error: Is() on any error that wraps it answers true.
  static Error Sentinel(std::string message) {
    Error e(std::move(message));
    e.ids_.push_back(std::make_shared<const char>(0));
    return e;
  }

  const std::string& message() const { return message_; }

  // True when `target` is a sentinel and this error is, or wraps, it.
  bool Is(const Error& target) const {
    for (const auto& mine : ids_)
      for (const auto& theirs : target.ids_)
        if (mine == theirs) return true;
    return false;
  }

  // Returns prefix + message, keeping this error's identity ("config: %w").
  Error Wrap(std::string_view prefix) const {
    Error e(std::string(prefix) + message_);
    e.ids_ = ids_;
    e.reason_ = reason_;
    return e;
  }

  // Returns a new error with this one's identity and a new message.
  Error WithMessage(std::string message) const {
    Error e(std::move(message));
    e.ids_ = ids_;
    e.reason_ = reason_;
    return e;
  }

  // The same error with a short phrase for people beside its message ("no
  // screen locker answered"), which a phone may show after its own sentence;
  // wrapping keeps it.
  Error WithReason(std::string phrase) const {
    Error e = *this;
    e.reason_ = std::move(phrase);
    return e;
  }
  const std::string& reason() const { return reason_; }

 private:
  std::string message_;
  std::string reason_;
  std::vector<std::shared_ptr<const char>> ids_;
};

// Formats a new error with fmt syntax.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps `inner` under a formatted prefix: Wrapf(err, "step {} ({}): ", n, d).
template <typename... Args>
Error Wrapf(const Error& inner, fmt::format_string<Args...> f, Args&&... args) {
  return inner.Wrap(fmt::format(f, std::forward<Args>(args)...));
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status OK() { return Status(); }

}  // namespace veltrano

#define VT_CONCAT_INNER_(a, b) a##b
#define VT_CONCAT_(a, b) VT_CONCAT_INNER_(a, b)

// Returns the error of a Result or Status expression from the enclosing
// function, which must itself return a Result or Status.
#define VT_TRY(expr)                                          \
  do {                                                        \
    auto&& vt_try_result_ = (expr);                           \
    if (!vt_try_result_.ok()) return vt_try_result_.error(); \
  } while (0)

// Declares or assigns `lhs` from a Result expression, or returns its error.
#define VT_ASSIGN_OR_RETURN(lhs, expr) \
  VT_ASSIGN_OR_RETURN_IMPL_(VT_CONCAT_(vt_result_, __LINE__), lhs, expr)
#define VT_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return tmp.error();              \
  lhs = std::move(tmp).value()
