/*
 * Takes a non-blocking exclusive flock on a directory's own descriptor, so the lock lasts as long
 * as the DirLock that owns the descriptor. When another process holds the lock, LockHolder
 * searches /proc/locks by device and inode to name that process in the message.
 */
#include "platform/dir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vexlo {

Result<DirLock> DirLock::Acquire(const std::string& path) {
  // O_CLOEXEC closes the descriptor on exec, so programs started later do not inherit the lock.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(OsError("open", path, errno));
  // Only EINTR is retried. EWOULDBLOCK means another holder has the lock, and any other errno is
  // reported as a lock error.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fail(OsError("lock", path, errno));
    struct stat st {};
    // If fstat fails or no line matches, holder is 0 and the message leaves out the process part.
    long holder = ::fstat(fd.get(), &st) == 0 ? LockHolder(st.st_dev, st.st_ino) : 0;
    return Fail(path + " is in use by another run" +
                (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
  }
  return DirLock(std::move(fd));
}

long LockHolder(dev_t device, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
  char want[64];
  // The key has the form of the example above: two-digit hex major and minor numbers, then the
  // decimal inode.
  std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(device), minor(device), static_cast<unsigned long>(inode));
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, kind, mode, access, pid, where;
    if (!(in >> id >> kind)) continue;
    // The lines of waiting locks carry "->" after the id, which is skipped so the later fields
    // line up.
    if (kind == "->") in >> kind;  // a waiter
    if (!(in >> mode >> access >> pid >> where)) continue;
    if (where == want) return std::atol(pid.c_str());
  }
  return 0;
}

}  // namespace vexlo
