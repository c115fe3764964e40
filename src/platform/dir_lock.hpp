// One run at a time per folder: an exclusive lock on the folder's own descriptor. It
// adds nothing to the folder and goes away with the process that holds it.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace vexlo {

class DirLock {
 public:
  // Takes the lock at once or fails: "<path> is in use by another run (process <pid>)".
  [[nodiscard]] static Result<DirLock> Acquire(const std::string& path);

 private:
  explicit DirLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The process holding a lock on the file or folder with this device and inode, from
// /proc/locks; 0 when none is listed.
long LockHolder(dev_t device, ino_t inode);

}  // namespace vexlo
