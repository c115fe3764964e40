// The checks that an install directory is usable and safe to work in as root.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace vexlo::workspace {

enum class CheckEmpty { No, Yes };

struct PreparedInstallDir {
  // The outermost folder this call created (the install directory or one of its
  // parents); empty when the install directory existed.
  std::string createdTop;
};

// Makes sure installDir exists (creating it 0750 and missing parents 0755, less the
// umask) and is a readable directory (symbolic links are followed). With
// CheckEmpty::Yes an existing directory must hold no entry at all, hidden ones included.
[[nodiscard]] Result<PreparedInstallDir> CheckAndPrepareInstallDir(const std::string& installDir,
                                                                   CheckEmpty checkEmpty);

// Refuses a directory another local user could change under a root run: one owned by
// another user, writable by its group or by others, or below a folder that others may
// write without the sticky bit. A missing directory passes.
[[nodiscard]] Status CheckInstallDirOwnership(const std::string& installDir);

// A line of advice when other users may read or search the directory (empty when they
// may not): secrets below it are then within their reach.
std::string InstallDirExposure(const std::string& installDir);

}  // namespace vexlo::workspace
