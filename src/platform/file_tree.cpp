/*
 * Walks a folder tree depth-first without following links. WalkTree lstat's the root and visits
 * it, then walkBelow lists each folder through ListDirSorted, builds each child's full path and
 * root-relative name, lstat's and visits it, and descends only into entries lstat reports as
 * folders. The first failure from lstat, a listing or visit stops the walk and is returned.
 */
#include "platform/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/safe_files.hpp"

namespace vexlo {
namespace {

Status walkBelow(const WalkEntry& dir, const std::function<Status(const WalkEntry&)>& visit) {
  VX_ASSIGN_OR_RETURN(auto names, ListDirSorted(dir.path));
  for (const auto& name : names) {
    WalkEntry child;
    child.path = JoinPath(dir.path, name);
    // A child of the root gets just its name; deeper entries get "a/b" form.
    child.relative = dir.relative.empty() ? name : dir.relative + "/" + name;
    if (::lstat(child.path.c_str(), &child.info) != 0) return Fail(OsError("lstat", child.path, errno));
    VX_TRY(visit(child));
    // Recursing after visit gives pre-order; a link to a folder is not S_ISDIR under lstat, so it
    // is never entered.
    if (S_ISDIR(child.info.st_mode)) VX_TRY(walkBelow(child, visit));
  }
  return Ok();
}

}  // namespace

Result<std::vector<std::string>> ListDirSorted(const std::string& dir) {
  VX_ASSIGN_OR_RETURN(auto handle, OpenDir(dir));
  return ListAt(handle);
}

Status WalkTree(const std::string& root, const std::function<Status(const WalkEntry&)>& visit) {
  WalkEntry top;
  top.path = root;
  if (::lstat(root.c_str(), &top.info) != 0) return Fail(OsError("lstat", root, errno));
  VX_TRY(visit(top));
  if (S_ISDIR(top.info.st_mode)) return walkBelow(top, visit);
  return Ok();
}

}  // namespace vexlo
