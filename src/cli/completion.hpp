// Shell completion scripts generated from the command tree.
#pragma once

#include <string>

namespace vexlo::cli {

// The script for bash, zsh, fish or powershell; empty for any other shell.
std::string CompletionScript(const std::string& shell);

}  // namespace vexlo::cli
