#include "commands/commands.hpp"

namespace vexlo::commands {

// Not built yet.
Status restartVxBackend(const Io&, const cli::Settings&) { return Fail("restart_vx_backend is not available in this build"); }

}  // namespace vexlo::commands
