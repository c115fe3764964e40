#include "commands/commands.hpp"

namespace vexlo::commands {

// Not built yet.
Status start(const Io&, const cli::Settings&) { return Fail("start is not available in this build"); }

}  // namespace vexlo::commands
