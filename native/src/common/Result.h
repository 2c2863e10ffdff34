// Result<T>: a value or a user-facing error text (Chinese, as it crosses the
// frontend boundary), with the kind of the failure where the place it
// happened knows it. Used inside the native core instead of exceptions, so
// that failures on worker threads travel back as plain values.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora {

// What a failure is, for the page to act on (it never reads the text for
// it): the same call can only fail again (full), the thing asked for is not
// there (not_found), it is there but cannot be read (unreadable), or the
// program is ending (exiting). A failure of no kind (empty) is one the page treats as possibly passing.
namespace error_kind {
inline constexpr const char* full = "full";
inline constexpr const char* not_found = "not-found";
inline constexpr const char* unreadable = "unreadable";
inline constexpr const char* exiting = "exiting";
}  // namespace error_kind

struct Error {
  std::string message;
  std::string kind;  // one of error_kind, or empty
};

inline Error make_error(std::string message, std::string kind = {}) {
  return Error{std::move(message), std::move(kind)};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_).message; }
  const std::string& error_kind() const { return std::get<1>(data_).kind; }
  // The failure with its kind, for passing it on (with a longer text:
  // make_error(prefix + r.error(), r.error_kind())).
  const Error& failure() const { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  const std::string& error_kind() const { return error_.kind; }
  const Error& failure() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace velmora
