/*
 * Builds error texts from errno: operation, path, then the lower-cased system reason.
 */
#include "platform/error.hpp"

#include <cstring>

#include "platform/strings.hpp"

namespace vexlo {

std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

// Example: "open /x: no such file or directory".
Error OsError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += ErrnoText(err);
  return Error{std::move(msg)};
}

}  // namespace vexlo
