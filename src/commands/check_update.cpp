#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/compose.hpp"
#include "platform/strings.hpp"
#include "release/release_index.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {

Status checkForUpdate(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(auto installDir, OpenInstallDir(io, "Checking for update...", options));
  const Steps steps(io);
  VX_TRY(steps.Run("Error getting version:", docker::IsComposeFileValid(installDir)));

  VX_ASSIGN_OR_RETURN(auto config, steps.Run("Error getting config:", workspace::GetConfigFromFile(installDir)));
  // Without the installed release there is nothing to compare against.
  if (!config.versionInfo)
    return FailWithLabel(io, "Error getting config:", Error{"config.json holds no \"version_info\""});

  VX_ASSIGN_OR_RETURN(auto latest, steps.Run("Error checking for newer release:",
                                             release::HasNewerRelease(io, config.versionInfo->PackageVersion)));
  if (latest.newer) {
    io.term.Write("Newer release available: Version " + EscapeControls(latest.latest.PackageVersion) +
                  "\nChangelog:\n" + EscapeControls(latest.latest.Changelog) + "\n");
  } else {
    WriteLine(io.term, "No newer release available");
  }
  return Ok();
}

}  // namespace vexlo::commands
