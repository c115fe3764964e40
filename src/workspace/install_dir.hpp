// The check that an install directory is usable.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace vexlo::workspace {

enum class CheckEmpty { No, Yes };

// Makes sure installDir exists (creating it and its parents 0755 when missing) and
// is a readable directory (symbolic links are followed). With CheckEmpty::Yes an
// existing directory must hold no entry at all, hidden ones included.
[[nodiscard]] Status CheckAndPrepareInstallDir(const std::string& installDir, CheckEmpty checkEmpty);

}  // namespace vexlo::workspace
