#include "commands/commands.hpp"

namespace vexlo::commands {

// Not built yet.
Status install(const Io&, const cli::Settings&) { return Fail("install is not available in this build"); }

}  // namespace vexlo::commands
