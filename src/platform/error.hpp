// Error values: every fallible operation returns Result<T> (or Status for no value).
// An error is a message; wrapping chains messages as "outer: inner".
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace vexlo {

struct Error {
  std::string message;

  const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = tl::expected<T, Error>;

// Empty on success.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string message) { return tl::unexpected<Error>(Error{std::move(message)}); }

inline tl::unexpected<Error> Fail(Error err) { return tl::unexpected<Error>(std::move(err)); }

// "outer: inner"
inline Error Wrap(const Error& inner, std::string_view outer) {
  return Error{std::string(outer) + ": " + inner.message};
}

inline tl::unexpected<Error> FailWrap(const Error& inner, std::string_view outer) {
  return tl::unexpected<Error>(Wrap(inner, outer));
}

inline Status Ok() { return {}; }

// Error text of an errno value in the system's words, lower-cased first letter
// ("no such file or directory").
std::string ErrnoText(int err);

// "op path: reason" for a failed file-system call.
Error OsError(std::string_view op, std::string_view path, int err);

}  // namespace vexlo

// Propagates an error out of the enclosing function returning Result/Status.
#define VX_TRY(expr)                                                   \
  do {                                                                 \
    auto&& vx_try_result_ = (expr);                                    \
    if (!vx_try_result_) return ::vexlo::Fail(vx_try_result_.error()); \
  } while (0)
