#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose.hpp"

namespace vexlo::commands {

Status restartVxBackend(const Io& io, const cli::Settings& settings) {
  WriteLine(io.term, "Restarting vx_backend container...");
  auto installDir =
      cli::ValidateDefault(io, cli::GetBool(settings, "non-interactive"), cli::GetString(settings, "install_dir"));
  if (!installDir) return Fail(installDir.error());

  auto running = docker::IsVxBackendContainerRunning(io, *installDir);
  if (!running) return FailWithLabel(io, "Error checking if vx_backend container is running:", running.error());
  if (*running) {
    if (auto st = docker::StopVxBackendContainer(io, *installDir); !st)
      return FailWithLabel(io, "Error stopping vx_backend container:", st.error());
    if (auto st = docker::RemoveVxBackendContainer(io, *installDir); !st)
      return FailWithLabel(io, "Error removing vx_backend container:", st.error());
    // Brings the stack up again, which recreates the removed container.
    VX_TRY(docker::StartDockerCompose(io, *installDir));
  }

  WriteLine(io.term, "vx_backend container restarted successfully");
  return Ok();
}

}  // namespace vexlo::commands
