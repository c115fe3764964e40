#include "commands/commands.hpp"

namespace vexlo::commands {

// Not built yet.
Status update(const Io&, const cli::Settings&) { return Fail("update is not available in this build"); }

}  // namespace vexlo::commands
