// The frame around every command: tool update check, Docker environment check,
// the flow, one line of report on failure, and the exit code.
#pragma once

#include "cli/command_tree.hpp"
#include "cli/settings.hpp"
#include "platform/io.hpp"

namespace vexlo::cli {

// Runs the command and returns the process exit code.
int RunSequence(const CommandDef& cmd, const Settings& settings, const Io& io);

}  // namespace vexlo::cli
