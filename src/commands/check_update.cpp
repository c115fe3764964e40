#include "commands/commands.hpp"

namespace vexlo::commands {

// Not built yet.
Status checkForUpdate(const Io&, const cli::Settings&) { return Fail("check_update is not available in this build"); }

}  // namespace vexlo::commands
