#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/compose.hpp"

namespace vexlo::commands {

Status stop(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(auto installDir, OpenInstallDir(io, "Stopping Vexlo self-host stack...", options));
  const Steps steps(io);
  VX_TRY(steps.Run("Install folder does not contain a valid compose file:", docker::IsComposeFileValid(installDir)));
  VX_ASSIGN_OR_RETURN(auto lock, steps.Run("Error preparing install directory:", GuardInstallDir(installDir)));
  VX_TRY(CheckUnfinishedUpdate(io, installDir, UnfinishedUpdate::Warn));

  VX_ASSIGN_OR_RETURN(bool running, steps.Run("Error checking if Vexlo self-host stack is running:",
                                              docker::IsComposeStackRunning(io, installDir)));
  if (running) VX_TRY(docker::StopDockerCompose(io, installDir));
  // Containers are removed whether or not anything was running.
  return docker::RemoveDockerCompose(io, installDir);
}

}  // namespace vexlo::commands
