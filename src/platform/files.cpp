/*
 * POSIX file helpers: lexical path cleaning and joining, whole-file reads and writes that retry on
 * EINTR, replacement of a file through a temporary file and rename, recursive folder creation,
 * stat classification, removal and a free-space check. Failures come back as Status or Result
 * errors, mostly built by OsError from an operation name, the path and errno. JoinPath and
 * AbsolutePath funnel into CleanPath, ReadFile builds on ReadAll, and WriteFile and
 * WriteFileAtomic build on WriteAll.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/unique_fd.hpp"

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
    // Empty elements come from repeated, leading or trailing slashes.
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      // ".." cancels the last kept name; with nothing to cancel (or only ".."s kept) it is kept in
      // a relative path and dropped at the root: "../x/.." gives "..", "/.." gives "/".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(elem);
    } else {
      parts.push_back(elem);
    }
    // At the last element j is the size, so i passes the end and the loop stops; a trailing slash
    // makes i land exactly on the size.
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Nothing left of a relative path, as with "a/..", reads ".".
  if (out.empty()) out.push_back('.');
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Both parts empty gives "", not "."; a single non-empty part is just cleaned.
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  // Cleaning after joining lets b's ".." climb out of a ("/srv/vx" + "../../etc" gives "/etc"),
  // and a b starting with "/" is appended, not taken as absolute ("/a" + "/b" gives "/a/b").
  return CleanPath(joined);
}

std::string JoinPath(std::string_view a, std::string_view b, std::string_view c) { return JoinPath(JoinPath(a, b), c); }

std::string AbsolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // When the current directory cannot be read, the path stays relative.
  if (ec) return CleanPath(path);
  return JoinPath(cwd.string(), path);
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(OsError("open", path, errno));
  return ReadAll(fd.get(), path);
}

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string data;
  // Appends 64 KiB reads until read returns 0 at end of file.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", path, errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("write", path, errno));
    }
    // A short write advances the offset and the rest is written on the next pass.
    off += static_cast<size_t>(n);
  }
  return Ok();
}

mode_t CurrentUmask() {
  // The mask can only be read by setting it, so the second call puts the old value back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return Fail(OsError("open", path, errno));
  VX_TRY(WriteAll(fd.get(), data, path));
  if (fd.close() != 0) return Fail(OsError("close", path, errno));
  return Ok();
}

Status WriteFileAtomic(const std::string& target, std::string_view data, mode_t mode) {
  // A link standing at the target is replaced by the file, never followed: the
  // folder may be reachable by others who could point it anywhere.
  const std::string& path = target;
  struct stat existing {};
  // lstat rather than stat: a link, or anything but a regular file, at the target counts as not
  // existing, so the new file gets `mode` reduced by the umask.
  const bool exists = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::string dir = ".";
  std::string base = path;
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    // "/x" gives folder "/", and a path without a slash uses "." with the whole path as the name.
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
  // The temporary file sits in the target's folder so the rename stays on one file system; mkstemp
  // replaces the six X's. "/etc/app/c.json" gives "/etc/app/.c.json.tmp-XXXXXX".
  std::string tmpl = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  UniqueFd fd(::mkstemp(name.data()));
  if (!fd) return Fail(OsError("open", path, errno));
  const std::string tmp(name.data());
  // Removes the temporary file unless it was renamed into place.
  struct Discard {
    // Refers to tmp, declared before it and so destroyed after it; every early return below
    // unlinks the temporary file.
    const std::string& tmp;
    bool armed = true;
    ~Discard() {
      if (armed) ::unlink(tmp.c_str());
    }
  } discard{tmp};
  // 07777 keeps permission, setuid, setgid and sticky bits and drops the file type; 0666 with
  // umask 027 gives 0640. fchmod is needed because mkstemp creates the file 0600.
  const mode_t targetMode = exists ? existing.st_mode & 07777 : mode & ~CurrentUmask();
  if (::fchmod(fd.get(), targetMode) != 0) return Fail(OsError("chmod", path, errno));
  if (exists) {
    // Keep the owner too, where we may (a run under sudo must not take the file over).
    // Not permitted for an ordinary user on someone else's file: the mode still holds.
    if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) {
    }
  }
  VX_TRY(WriteAll(fd.get(), data, path));
  // Data reaches the disk before the rename, so the target name never points at unwritten content.
  if (::fsync(fd.get()) != 0) return Fail(OsError("sync", path, errno));
  if (fd.close() != 0) return Fail(OsError("close", path, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(OsError("rename", path, errno));
  discard.armed = false;
  // Syncing the folder makes the rename itself durable; its failure is ignored because the file is
  // already in place.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd) ::fsync(dirFd.get());
  return Ok();
}

Status MakeDirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as an existing folder.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(OsError("mkdir", path, ENOTDIR));
  }
  // Parents are created first; the slash > 0 test stops at a root-level path, whose parent "/" is
  // not made.
  std::string clean = CleanPath(path);
  auto slash = clean.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    VX_TRY(MakeDirAll(clean.substr(0, slash), mode));
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    int err = errno;
    // EEXIST on a folder means it appeared between the stat and the mkdir, which counts as
    // success.
    if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(OsError("mkdir", path, err));
  }
  return Ok();
}

Result<FileKind> StatKind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // stat follows links, so a dangling link also reads Missing.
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
  // remove_all reports no error for a missing path; the "unlinkat" prefix keeps the "op path:
  // reason" form.
  if (ec) return Fail("unlinkat " + path + ": " + ec.message());
  return Ok();
}

Status CheckFreeSpace(const std::string& dir, uint64_t bytes) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return Fail(OsError("statfs", dir, errno));
  // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (bytes <= available) return Ok();
  constexpr uint64_t kMiB = 1024 * 1024;
  // Need rounds up and free rounds down: 1.5 MiB needed with 1.2 MiB free reads "need 2 MiB, 1 MiB
  // free".
  return Fail("not enough free space in " + dir + ": need " + std::to_string((bytes + kMiB - 1) / kMiB) + " MiB, " +
              std::to_string(available / kMiB) + " MiB free");
}

}  // namespace vexlo
