#include "platform/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/unique_fd.hpp"

namespace vexlo {
namespace {

Status walkBelow(const WalkEntry& dir, const std::function<Status(const WalkEntry&)>& visit) {
  VX_ASSIGN_OR_RETURN(auto names, ListDirSorted(dir.path));
  for (const auto& name : names) {
    WalkEntry child;
    child.path = JoinPath(dir.path, name);
    child.relative = dir.relative.empty() ? name : dir.relative + "/" + name;
    if (::lstat(child.path.c_str(), &child.info) != 0) return Fail(OsError("lstat", child.path, errno));
    VX_TRY(visit(child));
    if (S_ISDIR(child.info.st_mode)) VX_TRY(walkBelow(child, visit));
  }
  return Ok();
}

}  // namespace

Result<std::vector<std::string>> ListDirSorted(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(OsError("open", dir, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(OsError("readdirent", dir, err));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status WalkTree(const std::string& root, const std::function<Status(const WalkEntry&)>& visit) {
  WalkEntry top;
  top.path = root;
  if (::lstat(root.c_str(), &top.info) != 0) return Fail(OsError("lstat", root, errno));
  VX_TRY(visit(top));
  if (S_ISDIR(top.info.st_mode)) return walkBelow(top, visit);
  return Ok();
}

Status CopyDir(const std::string& src, const std::string& dst, const std::vector<std::string>& ignoreList) {
  struct stat info {};
  if (::stat(src.c_str(), &info) != 0) return Fail(OsError("stat", src, errno));
  VX_TRY(MakeDirAll(dst, info.st_mode & 0777));
  VX_ASSIGN_OR_RETURN(auto names, ListDirSorted(src));
  for (const auto& name : names) {
    if (Interrupted()) return Fail(Interruption());
    if (std::find(ignoreList.begin(), ignoreList.end(), name) != ignoreList.end()) continue;
    const std::string from = JoinPath(src, name);
    const std::string to = JoinPath(dst, name);
    struct stat entry {};
    if (::stat(from.c_str(), &entry) != 0) return Fail(OsError("stat", from, errno));
    if (S_ISDIR(entry.st_mode)) {
      VX_TRY(CopyDir(from, to, ignoreList));
    } else {
      VX_TRY(copyFile(from, to));
    }
  }
  return Ok();
}

Status copyFile(const std::string& src, const std::string& dst) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Fail(OsError("open", src, errno));
  UniqueFd out(::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return Fail(OsError("open", dst, errno));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", src, errno));
    }
    if (n == 0) return Ok();
    VX_TRY(WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)), dst));
  }
}

}  // namespace vexlo
