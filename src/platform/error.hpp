// Error values: every fallible operation returns Result<T> (or Status for no value).
// An error is a message and a kind; wrapping chains messages as "outer: inner" and
// keeps the kind.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace vexlo {

enum class ErrorKind {
  Other,
  Interrupted,  // SIGINT, SIGTERM or SIGHUP ended the work
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = tl::expected<T, Error>;

// Empty on success.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string message) { return tl::unexpected<Error>(Error{std::move(message)}); }

inline tl::unexpected<Error> Fail(Error err) { return tl::unexpected<Error>(std::move(err)); }

// The error of work ended by an interrupt: "interrupted".
inline Error Interruption() { return Error{"interrupted", ErrorKind::Interrupted}; }

inline bool IsInterruption(const Error& err) { return err.kind == ErrorKind::Interrupted; }

// "outer: inner", of the inner error's kind.
inline Error Wrap(const Error& inner, std::string_view outer) {
  return Error{std::string(outer) + ": " + inner.message, inner.kind};
}

inline tl::unexpected<Error> FailWrap(const Error& inner, std::string_view outer) {
  return tl::unexpected<Error>(Wrap(inner, outer));
}

inline Status Ok() { return {}; }

// Error text of an errno value in the system's words, its first word lower-cased as
// LowerFirst does ("no such file or directory", "RPC struct is bad").
std::string ErrnoText(int err);

// "op path: reason" for a failed file-system call.
Error OsError(std::string_view op, std::string_view path, int err);

}  // namespace vexlo

#define VX_CONCAT_INNER_(a, b) a##b
#define VX_CONCAT_(a, b) VX_CONCAT_INNER_(a, b)

// Propagates an error out of the enclosing function returning Result/Status.
#define VX_TRY(expr)                                                              \
  do {                                                                            \
    auto&& vx_try_result_ = (expr);                                               \
    if (!vx_try_result_) return ::vexlo::Fail(std::move(vx_try_result_).error()); \
  } while (0)

// Evaluates a Result; on failure returns its error from the enclosing function,
// else assigns (or declares) `lhs` with its value: VX_ASSIGN_OR_RETURN(auto x, F());
// It expands to several statements: never put it under an `if` without braces.
#define VX_ASSIGN_OR_RETURN(lhs, expr) VX_ASSIGN_OR_RETURN_IMPL_(VX_CONCAT_(vx_assign_result_, __COUNTER__), lhs, expr)
#define VX_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)         \
  auto tmp = (expr);                                      \
  if (!tmp) return ::vexlo::Fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
