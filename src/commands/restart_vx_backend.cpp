/*
 * Restarts the backend container of an installed stack. The stack is opened with an unfinished
 * update refused. A running vx_backend container is then stopped, removed and brought back by
 * starting the compose stack.
 */
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose.hpp"

namespace vexlo::commands {

Status restartVxBackend(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(auto stack, OpenInstalledStack(io, "Restarting vx_backend container...", options,
                                                     "Install folder does not contain a valid compose file:",
                                                     UnfinishedUpdate::Refuse));
  const std::string& installDir = stack.dir;
  const Steps steps(io);
  VX_ASSIGN_OR_RETURN(bool running, steps.Run("Error checking if vx_backend container is running:",
                                              docker::IsVxBackendContainerRunning(io)));
  // A container that is not running is left alone; the success message is printed either way.
  if (running) {
    VX_TRY(steps.Run("Error stopping vx_backend container:", docker::StopVxBackendContainer(io)));
    VX_TRY(steps.Run("Error removing vx_backend container:", docker::RemoveVxBackendContainer(io)));
    // Brings the stack up again, which recreates the removed container.
    VX_TRY(docker::StartDockerCompose(io, installDir));
  }
  WriteLine(io.term, "vx_backend container restarted successfully");
  return Ok();
}

}  // namespace vexlo::commands
