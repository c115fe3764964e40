#include "platform/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexlo {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(elem);
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) {
  return JoinPath(JoinPath(a, b), c);
}

std::string AbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return CleanPath(path);
  return JoinPath(cwd.string(), path);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(OsError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("write", path, errno));
    }
    off += static_cast<size_t>(n);
  }
  return Ok();
}

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(OsError("open", path, errno));
  auto st = WriteAll(fd, data, path);
  if (::close(fd) != 0 && st) return Fail(OsError("close", path, errno));
  return st;
}

Status WriteFileAtomic(const std::string& target, std::string_view data, mode_t mode) {
  // A link (an administrator's .env kept elsewhere, say) stays a link: the file it
  // points to is the one replaced.
  std::string path = target;
  struct stat link {};
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(target, ec);
    if (!ec) path = resolved.string();
  }
  struct stat existing {};
  bool exists = ::stat(path.c_str(), &existing) == 0;
  std::string dir = ".";
  std::string base = path;
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  std::string tmpl = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return Fail(OsError("open", path, errno));
  std::string tmp(name.data());
  auto cleanup = [&](Error err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  mode_t target_mode;
  if (exists) {
    target_mode = existing.st_mode & 07777;
  } else {
    target_mode = mode & ~CurrentUmask();
  }
  if (::fchmod(fd, target_mode) != 0) return cleanup(OsError("chmod", path, errno));
  if (exists) {
    // Keep the owner too, where we may (a run under sudo must not take the file over).
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not permitted for an ordinary user on someone else's file: the mode still holds.
    }
  }
  if (auto st = WriteAll(fd, data, path); !st) return cleanup(st.error());
  if (::fsync(fd) != 0) return cleanup(OsError("sync", path, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(OsError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(OsError("rename", path, err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

Status MakeDirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(OsError("mkdir", path, ENOTDIR));
  }
  std::string clean = CleanPath(path);
  auto slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    VX_TRY(MakeDirAll(clean.substr(0, slash), mode));
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(OsError("mkdir", path, err));
  }
  return Ok();
}

Result<FileKind> StatKind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileKind::Missing;
    return Fail(OsError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  return FileKind::Other;
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Fail("unlinkat " + path + ": " + ec.message());
  return Ok();
}

}  // namespace vexlo
