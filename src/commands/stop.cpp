#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/compose.hpp"

namespace vexlo::commands {

Status stop(const Io& io, const cli::Settings& settings) {
  WriteLine(io.term, "Stopping Vexlo self-host stack...");
  auto installDir =
      cli::ValidateDefault(io, cli::GetBool(settings, "non-interactive"), cli::GetString(settings, "install_dir"));
  if (!installDir) return Fail(installDir.error());

  if (auto valid = docker::IsComposeFileValid(*installDir); !valid)
    return FailWithLabel(io, "Install folder does not contain a valid compose file:", valid.error());

  auto running = docker::IsComposeStackRunning(io, *installDir);
  if (!running) return FailWithLabel(io, "Error checking if Vexlo self-host stack is running:", running.error());
  if (*running) VX_TRY(docker::StopDockerCompose(io, *installDir));
  // Containers are removed whether or not anything was running.
  return docker::RemoveDockerCompose(io, *installDir);
}

}  // namespace vexlo::commands
