#include "cli/settings.hpp"
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/compose.hpp"
#include "release/release_index.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {

Status checkForUpdate(const Io& io, const cli::Settings& settings) {
  WriteLine(io.term, "Checking for update...");
  auto installDir =
      cli::ValidateDefault(io, cli::GetBool(settings, "non-interactive"), cli::GetString(settings, "install_dir"));
  if (!installDir) return Fail(installDir.error());

  if (auto valid = docker::IsComposeFileValid(*installDir); !valid)
    return FailWithLabel(io, "Error getting version:", valid.error());

  auto config = workspace::GetConfigFromFile(*installDir);
  if (!config) return FailWithLabel(io, "Error getting config:", config.error());
  // Without the installed release there is nothing to compare against.
  if (!config->versionInfo)
    return FailWithLabel(io, "Error getting config:", Error{"config.json holds no \"version_info\""});

  auto latest = release::HasNewerRelease(io, config->versionInfo->PackageVersion);
  if (!latest) return FailWithLabel(io, "Error checking for newer release:", latest.error());
  if (latest->newer) {
    io.term.Write("Newer release available: Version " + latest->latest.PackageVersion + "\nChangelog:\n" +
                  latest->latest.Changelog + "\n");
  } else {
    WriteLine(io.term, "No newer release available");
  }
  return Ok();
}

}  // namespace vexlo::commands
