// File helpers over POSIX calls: errors read "op path: reason".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vexlo {

// Lexical path cleaning: repeated and trailing slashes, "." and ".." elements
// resolved; "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins non-empty parts with exactly one "/" and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);

// Absolute form of a path (against the current directory), cleaned.
std::string AbsolutePath(std::string_view path);

// Whole file. Errors: "open <path>: no such file or directory", "read <path>: ...".
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Everything left to read from fd; errors read "read <path>: ...".
[[nodiscard]] Result<std::string> ReadAll(int fd, const std::string& path);

// Creates (with mode, reduced by the umask) or truncates (keeping the mode) and writes.
[[nodiscard]] Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces a file atomically: a temporary file in the same folder is written,
// flushed to disk and renamed over the target. A new file gets `mode` (reduced by
// the umask); an existing regular file keeps its own mode and owner. A link standing
// at the target is replaced, never followed. Never leaves a truncated target.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Writes all of data to fd (retrying short writes); errors read "write <path>: ...".
[[nodiscard]] Status WriteAll(int fd, std::string_view data, const std::string& path);

// The process's file-creation mask.
mode_t CurrentUmask();

// mkdir -p with mode (reduced by the umask) for every folder it creates.
[[nodiscard]] Status MakeDirAll(const std::string& path, mode_t mode);

enum class FileKind { Missing, Directory, Regular, Other };

// stat (following links). Missing when the path does not exist; other failures are errors.
[[nodiscard]] Result<FileKind> StatKind(const std::string& path);

// rm -rf; a missing path is success.
[[nodiscard]] Status RemoveAll(const std::string& path);

// Fails with "not enough free space in <dir>: need N MiB, M MiB free" when the file
// system of `dir` has less than `bytes` available to this process.
[[nodiscard]] Status CheckFreeSpace(const std::string& dir, uint64_t bytes);

}  // namespace vexlo
