/*
 * Stops the installed stack and then removes its containers. It opens the install folder with its
 * compose file checked, and an unfinished update is only warned about. It stops the stack only
 * when Docker Compose reports a running service, then runs down.
 */
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/compose.hpp"

namespace vexlo::commands {

Status stop(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(
      auto stack, OpenInstalledStack(io, "Stopping Vexlo self-host stack...", options,
                                     "Install folder does not contain a valid compose file:", UnfinishedUpdate::Warn));
  const std::string& installDir = stack.dir;
  const Steps steps(io);

  VX_ASSIGN_OR_RETURN(bool running, steps.Run("Error checking if Vexlo self-host stack is running:",
                                              docker::IsComposeStackRunning(io, installDir)));
  // A failed stop returns here, so down does not run.
  if (running) VX_TRY(docker::StopDockerCompose(io, installDir));
  // Containers are removed whether or not anything was running.
  return docker::RemoveDockerCompose(io, installDir);
}

}  // namespace vexlo::commands
