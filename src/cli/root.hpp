// The command tree and the entry point.
#pragma once

namespace vexlo::cli {

// Parses the process arguments, runs the chosen command and returns the exit code.
int Execute(int argc, char** argv);

}  // namespace vexlo::cli
