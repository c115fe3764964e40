#include "commands/commands.hpp"

namespace vexlo::commands {

// Not built yet.
Status stop(const Io&, const cli::Settings&) { return Fail("stop is not available in this build"); }

}  // namespace vexlo::commands
