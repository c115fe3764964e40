/*
 * Reports whether a newer release than the installed one exists. It resolves the install
 * directory, validates the compose file, warns about an unfinished update, reads the recorded
 * release from the config and asks the release index about newer packages. It prints either a JSON
 * document or plain lines, and returns true only when a newer release exists.
 */
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "commands/report.hpp"
#include "docker/compose.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "release/release_index.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {

Result<bool> checkForUpdate(const Io& io, const CheckUpdateOptions& options) {
  // With --json the document is all that is printed; the flow's own lines are kept
  // out of it.
  BufferTerminal quiet;
  // Under --json, flow messages go to a BufferTerminal that is then dropped, while the final
  // document is still written to io.term.
  const Io flowIo{options.json ? static_cast<Terminal&>(quiet) : io.term, io.proc, io.http};

  VX_ASSIGN_OR_RETURN(auto installDir, OpenInstallDir(flowIo, "Checking for update...", options.common));
  const Steps steps(flowIo);
  VX_TRY(steps.Run("Error getting version:", docker::IsComposeFileValid(installDir)));
  VX_TRY(CheckUnfinishedUpdate(io, installDir, UnfinishedUpdate::Warn));

  VX_ASSIGN_OR_RETURN(auto config, steps.Run("Error getting config:", workspace::GetConfigFromFile(installDir)));
  // Without the installed release there is nothing to compare against.
  if (!config.versionInfo)
    return FailWithLabel(flowIo, "Error getting config:", Error{"config.json holds no \"version_info\""});

  VX_ASSIGN_OR_RETURN(auto latest, steps.Run("Error checking for newer release:",
                                             release::HasNewerRelease(flowIo, config.versionInfo->PackageVersion)));
  if (options.json) {
    WriteLine(io.term, JsonDocumentText({{"install_dir", installDir},
                                         {"installed", ReleaseJson(*config.versionInfo)},
                                         {"update", UpdateJson(latest)}}));
  } else if (latest.newer) {
    // The version and changelog come from the release index, so control characters are escaped
    // before they reach the terminal.
    io.term.Write("Newer release available: Version " + EscapeControls(latest.latest.PackageVersion) +
                  "\nChangelog:\n" + EscapeControls(latest.latest.Changelog) + "\n");
  } else {
    WriteLine(io.term, "No newer release available");
  }
  // The result is the same with or without --json.
  return latest.newer;
}

}  // namespace vexlo::commands
