// Folder listings, tree walks in name order and copies of folders and files.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace vexlo {

// Names of the entries of `dir` (without "." and ".."), sorted bytewise.
// Errors read "open <dir>: ...".
[[nodiscard]] Result<std::vector<std::string>> ListDirSorted(const std::string& dir);

struct WalkEntry {
  std::string path;      // root joined with `relative` (root itself when relative is empty)
  std::string relative;  // the path below root; empty for root itself
  struct stat info {};   // lstat of the entry: links are not followed
};

// Visits root and everything below it, pre-order, in name order within each folder,
// without following symbolic links (a root that is itself a link is visited but not
// entered). A failed lstat or listing, or an error from `visit`, ends the walk and
// is returned.
[[nodiscard]] Status WalkTree(const std::string& root, const std::function<Status(const WalkEntry&)>& visit);

}  // namespace vexlo
