#include "platform/safe_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <random>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace vexlo {
namespace {

std::string childPath(const DirHandle& dir, std::string_view name) { return JoinPath(dir.path, name); }

// The entry itself, not what a link points to; nullopt when missing.
Result<std::optional<struct stat>> statEntry(const DirHandle& dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return Fail(OsError("lstat", childPath(dir, name), errno));
}

Result<DirHandle> openSubdir(const DirHandle& dir, const std::string& name, Create create, mode_t mode) {
  const std::string path = childPath(dir, name);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Fail("invalid folder name \"" + name + "\" below " + dir.path);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return DirHandle{UniqueFd(fd), path};
    const int err = errno;
    if (create == Create::No) return Fail(OsError("open", path, err));
    if (err == ENOENT) {
      if (::mkdirat(dir.fd.get(), name.c_str(), mode) != 0 && errno != EEXIST)
        return Fail(OsError("mkdir", path, errno));
      continue;
    }
    if (err != ELOOP && err != ENOTDIR) return Fail(OsError("open", path, err));
    VX_ASSIGN_OR_RETURN(auto st, statEntry(dir, name));
    if (!st) continue;
    if (!S_ISLNK(st->st_mode)) return Fail(OsError("mkdir", path, ENOTDIR));
    // A link where a folder belongs: the link goes, a folder takes its place.
    if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return Fail(OsError("unlink", path, errno));
  }
  return Fail(OsError("open", path, ELOOP));
}

// A new file under a temporary name beside `name`.
Result<std::pair<UniqueFd, std::string>> createTemp(const DirHandle& dir, const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once: setting up a random device costs more than creating a small file.
  thread_local std::mt19937 rd{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Appended piece by piece: GCC 12 warns falsely on "." + string at -O2 (-Wrestrict).
    std::string tmp = ".";
    tmp += std::string_view(name).substr(0, 200);
    tmp += ".tmp-";
    for (int i = 0; i < 8; ++i) tmp += kLetters[rd() % (sizeof kLetters - 1)];
    int fd = ::openat(dir.fd.get(), tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(UniqueFd(fd), tmp);
    if (errno != EEXIST) return Fail(OsError("open", childPath(dir, name), errno));
  }
  return Fail(OsError("open", childPath(dir, name), EEXIST));
}

Status copyStream(int src, const std::string& srcPath, int dst, const std::string& dstPath);

// Files of one folder written under temporary names, then flushed to disk and renamed
// over their names together, up to kBatch at a time: writing back and committing many
// small files at once costs the file system far less than doing it file by file (a
// journal commits once for the batch). Temporary files not renamed are removed.
class ReplaceBatch {
 public:
  static constexpr size_t kBatch = 64;

  explicit ReplaceBatch(const DirHandle& dir) : dir_(dir) {}
  ReplaceBatch(const ReplaceBatch&) = delete;
  ReplaceBatch& operator=(const ReplaceBatch&) = delete;
  ~ReplaceBatch() {
    for (const auto& p : pending_) {
      if (!p.from) ::unlinkat(dir_.fd.get(), p.tmpName.c_str(), 0);
    }
  }

  // Writes the temporary file for `name` through `fill` and starts its write-back.
  template <class Fill>
  Status Add(const std::string& name, mode_t mode, FileMode rule, Fill fill) {
    const std::string path = childPath(dir_, name);
    VX_ASSIGN_OR_RETURN(auto existing, statEntry(dir_, name));
    if (existing && S_ISDIR(existing->st_mode)) return Fail(OsError("open", path, EISDIR));
    VX_ASSIGN_OR_RETURN(auto temp, createTemp(dir_, name));
    pending_.push_back(Pending{std::move(temp.first), std::move(temp.second), name, path, nullptr});
    const int fd = pending_.back().fd.get();
    VX_TRY(setModeAndOwner(fd, path, existing, mode, rule));
    VX_TRY(fill(fd, path));
    return added(fd);
  }

  // Moves the regular file `name` of `from` (a folder of the same file system, never
  // followed) to `name` here, with the mode and owner Add gives: its data is flushed at
  // Commit, and it is renamed straight over its name. Where the rename finds another
  // file system after all, the file is copied. The file is gone from `from` once
  // committed; until then it stays there.
  Status Move(const DirHandle& from, const std::string& name, mode_t mode, FileMode rule) {
    const std::string path = childPath(dir_, name);
    VX_ASSIGN_OR_RETURN(auto existing, statEntry(dir_, name));
    if (existing && S_ISDIR(existing->st_mode)) return Fail(OsError("open", path, EISDIR));
    VX_ASSIGN_OR_RETURN(auto fd, OpenFileAt(from, name));
    const int raw = fd.get();
    pending_.push_back(Pending{std::move(fd), name, name, path, &from});
    VX_TRY(setModeAndOwner(raw, path, existing, mode, rule));
    return added(raw);
  }

  // Flushes every file added since the last commit to disk, then renames each over its name.
  Status Commit() {
    for (auto& p : pending_) {
      if (::fsync(p.fd.get()) != 0) return Fail(OsError("sync", p.path, errno));
    }
    while (!pending_.empty()) {
      Pending& p = pending_.front();
      const int fromDir = p.from ? p.from->fd.get() : dir_.fd.get();
      if (::renameat(fromDir, p.tmpName.c_str(), dir_.fd.get(), p.name.c_str()) != 0) {
        if (!p.from || errno != EXDEV) return Fail(OsError("rename", p.path, errno));
        VX_TRY(copyMoved(p));
      }
      if (p.fd.close() != 0) return Fail(OsError("close", p.path, errno));
      pending_.pop_front();
    }
    return Ok();
  }

 private:
  struct Pending {
    UniqueFd fd;
    std::string tmpName;  // below `from`, or below this folder when `from` is null
    std::string name;
    std::string path;
    const DirHandle* from;  // set for a file moved here
  };

  Status setModeAndOwner(int fd, const std::string& path, const std::optional<struct stat>& existing, mode_t mode,
                         FileMode rule) {
    const bool keep = rule == FileMode::KeepExisting && existing && S_ISREG(existing->st_mode);
    const mode_t target = keep ? existing->st_mode & 07777 : rule == FileMode::Exactly ? mode : mode & ~CurrentUmask();
    if (::fchmod(fd, target) != 0) return Fail(OsError("chmod", path, errno));
    if (keep && (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid())) {
      // Keep the owner where we may; an ordinary user cannot give files away.
      if (::fchown(fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM)
        return Fail(OsError("chown", path, errno));
    }
    return Ok();
  }

  Status added(int fd) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start for Commit
    if (pending_.size() >= kBatch) return Commit();
    return Ok();
  }

  // A moved file that cannot be renamed across file systems: copied under a temporary
  // name here, flushed and renamed like an added one (mode and owner as already set).
  Status copyMoved(const Pending& p) {
    struct stat st {};
    if (::fstat(p.fd.get(), &st) != 0) return Fail(OsError("stat", p.path, errno));
    VX_ASSIGN_OR_RETURN(auto temp, createTemp(dir_, p.name));
    Status done = [&]() -> Status {
      if (::fchmod(temp.first.get(), st.st_mode & 07777) != 0) return Fail(OsError("chmod", p.path, errno));
      if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        if (::fchown(temp.first.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
          return Fail(OsError("chown", p.path, errno));
      }
      if (::lseek(p.fd.get(), 0, SEEK_SET) != 0) return Fail(OsError("seek", p.path, errno));
      VX_TRY(copyStream(p.fd.get(), childPath(*p.from, p.tmpName), temp.first.get(), p.path));
      if (::fsync(temp.first.get()) != 0) return Fail(OsError("sync", p.path, errno));
      if (::renameat(dir_.fd.get(), temp.second.c_str(), dir_.fd.get(), p.name.c_str()) != 0)
        return Fail(OsError("rename", p.path, errno));
      return Ok();
    }();
    if (!done) ::unlinkat(dir_.fd.get(), temp.second.c_str(), 0);
    return done;
  }

  const DirHandle& dir_;
  std::deque<Pending> pending_;
};

// Writes a temporary file through `fill`, flushes it and renames it over `name`.
template <class Fill>
Status replaceWith(const DirHandle& dir, const std::string& name, mode_t mode, FileMode rule, Fill fill) {
  ReplaceBatch one(dir);
  VX_TRY(one.Add(name, mode, rule, fill));
  return one.Commit();
}

Status copyStream(int src, const std::string& srcPath, int dst, const std::string& dstPath) {
  // Not filled in advance: a small file touches only as much of it as it needs.
  constexpr size_t kSize = 256 << 10;
  std::unique_ptr<char[]> buf(new char[kSize]);
  for (;;) {
    ssize_t n = ::read(src, buf.get(), kSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", srcPath, errno));
    }
    if (n == 0) return Ok();
    VX_TRY(WriteAll(dst, std::string_view(buf.get(), static_cast<size_t>(n)), dstPath));
  }
}

Status removeBelow(const DirHandle& dir) {
  VX_ASSIGN_OR_RETURN(auto names, ListAt(dir));
  for (const auto& name : names) VX_TRY(RemoveAt(dir, name));
  return Ok();
}

bool ignored(const std::vector<std::string>& ignoreList, const std::string& name) {
  return std::find(ignoreList.begin(), ignoreList.end(), name) != ignoreList.end();
}

}  // namespace

Result<DirHandle> OpenDir(const std::string& path, Create create, mode_t mode) {
  if (create == Create::Yes) VX_TRY(MakeDirAll(path, mode));
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  return DirHandle{UniqueFd(fd), path};
}

Result<DirHandle> OpenDirBelow(const DirHandle& dir, std::string_view rel, Create create, mode_t mode) {
  int fd = ::fcntl(dir.fd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(OsError("open", dir.path, errno));
  DirHandle cur{UniqueFd(fd), dir.path};
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string name(rel.substr(start, end - start));
    if (!name.empty() && name != ".") {
      VX_ASSIGN_OR_RETURN(cur, openSubdir(cur, name, create, mode));
    }
    start = end + 1;
  }
  return cur;
}

Status ReplaceFileAt(const DirHandle& dir, const std::string& name, std::string_view data, mode_t mode, FileMode rule) {
  return replaceWith(dir, name, mode, rule, [&](int fd, const std::string& path) { return WriteAll(fd, data, path); });
}

Status CopyIntoFileAt(int src, const std::string& srcPath, const DirHandle& dir, const std::string& name, mode_t mode,
                      FileMode rule) {
  return replaceWith(dir, name, mode, rule,
                     [&](int fd, const std::string& path) { return copyStream(src, srcPath, fd, path); });
}

Result<UniqueFd> OpenFileAt(const DirHandle& dir, const std::string& name) {
  int fd = ::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", childPath(dir, name), errno));
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(OsError("stat", childPath(dir, name), errno));
  if (!S_ISREG(st.st_mode)) return Fail("open " + childPath(dir, name) + ": not a regular file");
  ::fcntl(fd, F_SETFL, O_RDONLY);
  return file;
}

Result<std::string> ReadFileAt(const DirHandle& dir, const std::string& name) {
  VX_ASSIGN_OR_RETURN(auto fd, OpenFileAt(dir, name));
  return ReadAll(fd.get(), childPath(dir, name));
}

Status RemoveAt(const DirHandle& dir, const std::string& name) {
  VX_ASSIGN_OR_RETURN(auto st, statEntry(dir, name));
  if (!st) return Ok();
  if (S_ISDIR(st->st_mode)) {
    // Unreadable folders (from a package, say) must not keep it from going.
    ::fchmodat(dir.fd.get(), name.c_str(), 0700, 0);
    VX_ASSIGN_OR_RETURN(auto sub, OpenDirBelow(dir, name));
    VX_TRY(removeBelow(sub));
    if (::unlinkat(dir.fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return Fail(OsError("unlinkat", childPath(dir, name), errno));
    return Ok();
  }
  if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return Fail(OsError("unlinkat", childPath(dir, name), errno));
  return Ok();
}

Result<std::vector<std::string>> ListAt(const DirHandle& dir) {
  int fd = ::openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", dir.path, errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return Fail(OsError("open", dir.path, errno));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(OsError("readdirent", dir.path, err));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One entry of CopyTreeInto: a folder (or a link to one) copied whole, anything else
// added to `files` by what it is or points to.
Status copyEntry(const DirHandle& src, const DirHandle& dst, const std::string& name, ReplaceBatch& files,
                 const std::vector<std::string>& ignoreList) {
  const std::string from = childPath(src, name);
  struct stat st {};
  if (::fstatat(src.fd.get(), name.c_str(), &st, 0) != 0) return Fail(OsError("stat", from, errno));
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(src.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(OsError("open", from, errno));
    DirHandle sub{UniqueFd(fd), from};
    VX_TRY(files.Commit());  // at most one batch of open files at any depth
    VX_ASSIGN_OR_RETURN(auto target, OpenDirBelow(dst, name, Create::Yes, st.st_mode & 0777));
    return CopyTreeInto(sub, target, ignoreList);
  }
  int fd = ::openat(src.fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", from, errno));
  UniqueFd in(fd);
  return files.Add(name, 0666, FileMode::KeepExisting,
                   [&](int out, const std::string& path) { return copyStream(in.get(), from, out, path); });
}

Status CopyTreeInto(const DirHandle& src, const DirHandle& dst, const std::vector<std::string>& ignoreList) {
  VX_ASSIGN_OR_RETURN(auto names, ListAt(src));
  ReplaceBatch files(dst);
  for (const auto& name : names) {
    if (Interrupted()) return Fail(Interruption());
    if (ignored(ignoreList, name)) continue;
    VX_TRY(copyEntry(src, dst, name, files, ignoreList));
  }
  return files.Commit();
}

Status MoveTreeInto(const DirHandle& src, const DirHandle& dst) {
  struct stat srcStat {};
  struct stat dstStat {};
  if (::fstat(src.fd.get(), &srcStat) != 0) return Fail(OsError("stat", src.path, errno));
  if (::fstat(dst.fd.get(), &dstStat) != 0) return Fail(OsError("stat", dst.path, errno));
  if (srcStat.st_dev != dstStat.st_dev) return CopyTreeInto(src, dst, {});  // checked again at every depth
  VX_ASSIGN_OR_RETURN(auto names, ListAt(src));
  ReplaceBatch files(dst);
  for (const auto& name : names) {
    if (Interrupted()) return Fail(Interruption());
    VX_ASSIGN_OR_RETURN(auto st, statEntry(src, name));
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      VX_ASSIGN_OR_RETURN(auto sub, OpenDirBelow(src, name));
      VX_TRY(files.Commit());  // at most one batch of open files at any depth
      VX_ASSIGN_OR_RETURN(auto target, OpenDirBelow(dst, name, Create::Yes, st->st_mode & 0777));
      VX_TRY(MoveTreeInto(sub, target));
      continue;
    }
    if (S_ISREG(st->st_mode)) {
      VX_TRY(files.Move(src, name, 0666, FileMode::KeepExisting));
    } else {
      VX_TRY(copyEntry(src, dst, name, files, {}));  // a link or anything else: copied
    }
  }
  return files.Commit();
}

Status LinkTreeInto(const DirHandle& src, const DirHandle& dst, const std::vector<std::string>& ignoreList) {
  VX_ASSIGN_OR_RETURN(auto names, ListAt(src));
  for (const auto& name : names) {
    if (ignored(ignoreList, name)) continue;
    VX_ASSIGN_OR_RETURN(auto st, statEntry(src, name));
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      VX_ASSIGN_OR_RETURN(auto from, OpenDirBelow(src, name));
      VX_ASSIGN_OR_RETURN(auto to, OpenDirBelow(dst, name, Create::Yes, 0700));
      VX_TRY(LinkTreeInto(from, to, ignoreList));
      continue;
    }
    if (!S_ISREG(st->st_mode)) continue;
    VX_TRY(RemoveAt(dst, name));
    if (::linkat(src.fd.get(), name.c_str(), dst.fd.get(), name.c_str(), 0) == 0) continue;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP)
      return Fail(OsError("link", childPath(dst, name), errno));
    VX_ASSIGN_OR_RETURN(auto in, OpenFileAt(src, name));
    VX_TRY(CopyIntoFileAt(in.get(), childPath(src, name), dst, name, st->st_mode & 07777, FileMode::Exactly));
  }
  return Ok();
}

}  // namespace vexlo
