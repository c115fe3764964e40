#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose.hpp"
#include "docker/compose_file.hpp"
#include "platform/strings.hpp"
#include "release/bucket.hpp"
#include "release/client_updates.hpp"
#include "release/download.hpp"
#include "release/release_index.hpp"
#include "workspace/config_files.hpp"
#include "workspace/install_dir.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {
namespace {

// Whether the downloaded release brings a newer `what` than the installed one.
Result<bool> isNewer(const Steps& steps, std::string_view what, const std::string& installed,
                     const std::string& downloaded) {
  return steps.Run("Error checking for newer " + std::string(what) + " version:",
                   release::HasNewerVersion(installed, downloaded));
}

// Renews what the downloaded release brings newer, then records the release.
Status renew(const Io& io, const std::string& installDir, const std::string& tmpDir, Config recorded) {
  const Steps steps(io);
  const VersionInfo& installed = *recorded.versionInfo;
  const ComposeConfig& compose = *recorded.composeConfig;

  VX_ASSIGN_OR_RETURN(auto downloaded,
                      steps.Run("Error downloading latest release:", release::DownloadLatestRelease(io, tmpDir)));

  VX_ASSIGN_OR_RETURN(bool newerBackend,
                      isNewer(steps, "backend", installed.BackendVersion, downloaded.BackendVersion));
  if (newerBackend) {
    WriteLine(io.term, "Installing new Docker image...");
    VX_TRY(
        steps.Run("Error installing Docker image:", docker::InstallDockerImage(io, tmpDir, downloaded.BackendVersion)));
  }

  VX_ASSIGN_OR_RETURN(bool newerConfig, isNewer(steps, "config", installed.ConfigVersion, downloaded.ConfigVersion));
  if (newerConfig) {
    WriteLine(io.term, "Updating configuration files...");
    VX_TRY(steps.Run("Error copying configuration files:",
                     workspace::PrepareConfigDirectory(io, tmpDir, installDir, {"vexlo-realm.json"})));
    WriteLine(io.term, "Recreating docker-compose file...");
    VX_TRY(steps.Run("Error recreating compose file:", docker::CreateComposeFile(io, installDir, tmpDir, compose)));
    WriteLine(io.term, "Updating data directories...");
    VX_TRY(steps.Run("Error udpating data directories:", workspace::GenerateDataDir(installDir, compose)));
  }

  VX_ASSIGN_OR_RETURN(bool newerClient, isNewer(steps, "client", installed.ClientVersion, downloaded.ClientVersion));
  if (newerClient) {
    WriteLine(io.term, "Updating client update directory...");
    VX_ASSIGN_OR_RETURN(auto updates,
                        steps.Run("Error getting client updates directory:", release::GetClientUpdateDir(installDir)));
    VX_TRY(steps.Run("Error updating client updates directory:", release::UpdateClientUpdateDir(updates, tmpDir)));
  }

  VX_TRY(Steps::CheckInterrupt());
  recorded.versionInfo = downloaded;
  return steps.Run("Error updating config file:", workspace::CreateConfigFile(installDir, recorded));
}

// Asks whether to update (interactive mode only); false when the answer is not "y".
Result<bool> confirmUpdate(const Io& io, const VersionInfo& latest) {
  // The index's texts are shown, never obeyed by the terminal.
  io.term.Write("Newer release available: Version " + EscapeControls(latest.PackageVersion) + "\nChangelog:\n" +
                EscapeControls(latest.Changelog) + "\n");
  return Ask(io, "Do you want to update? (y/n): ", "Error reading update input:").map([](const std::string& answer) {
    return answer == "y";
  });
}

// A running stack is stopped first, when the administrator agrees.
Status stopRunningStack(const Io& io, const std::string& installDir, bool nonInteractive) {
  VX_ASSIGN_OR_RETURN(bool running, docker::IsComposeStackRunning(io, installDir));
  if (!running) return Ok();
  if (nonInteractive) {
    WriteLine(io.term,
              "Error: Docker compose stack 'vx_stack' is running. Please stop it before updating via the cli stop "
              "command or docker-compose down.");
    return Fail("docker stack 'vx_stack' is running");
  }
  auto answer = Prompt(io.term,
                       "Docker compose stack 'vx_stack' is running. Do you want to stop it? (this will not delete any "
                       "persisted data) (y/n): ");
  if (!answer || *answer != "y") {
    return Fail(
        "update aborted: docker compose stack 'vx_stack' needs to be stopped first. Stop it via docker-compose down "
        "or with the cli stop command");
  }
  return docker::StopDockerCompose(io, installDir);
}

Status updateFlow(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(auto installDir, OpenInstallDir(io, "Updating Vexlo self-host stack...", options));
  const Steps steps(io);
  VX_TRY(steps.Run("Error getting version:", docker::IsComposeFileValid(installDir)));

  VX_ASSIGN_OR_RETURN(auto recorded, steps.Run("Error getting config:", workspace::GetConfigFromFile(installDir)));
  // A record without these cannot say what is installed or what was chosen.
  if (!recorded.versionInfo)
    return FailWithLabel(io, "Error getting config:", Error{"config.json holds no \"version_info\""});
  if (!recorded.composeConfig)
    return FailWithLabel(io, "Error getting config:", Error{"config.json holds no \"compose_config\""});

  VX_ASSIGN_OR_RETURN(auto latest, steps.Run("Error checking for newer release:",
                                             release::HasNewerRelease(io, recorded.versionInfo->PackageVersion)));
  if (!latest.newer) {
    WriteLine(io.term, "No newer release available");
    return Ok();
  }
  if (!options.nonInteractive) {
    VX_ASSIGN_OR_RETURN(bool confirmed, confirmUpdate(io, latest.latest));
    if (!confirmed) return Ok();
  }
  VX_TRY(stopRunningStack(io, installDir, options.nonInteractive));

  VX_TRY(steps.Run("Error preparing install directory:",
                   workspace::CheckAndPrepareInstallDir(installDir, workspace::CheckEmpty::No)));
  VX_ASSIGN_OR_RETURN(auto tmp,
                      steps.Run("Error creating temporary directory:", TempDirectory::Create(io, installDir)));
  VX_TRY(renew(io, installDir, tmp.path(), recorded));

  WriteLine(io.term, "Update complete.");
  WriteLine(io.term, "Check out our self hosting documentation: " + release::DocsUrl());
  WriteLine(io.term,
            "Please restart your docker compose stack now via the cli start command or with docker-compose up -d.");
  return Ok();
}

}  // namespace

// An interrupt (SIGINT, SIGTERM, SIGHUP) ends the flow like any failure, with the
// error "interrupted"; the temporary directory is gone by then.
Status update(const Io& io, const InstallDirOptions& options) {
  InterruptScope interrupts;
  auto result = updateFlow(io, options);
  if (!result && Interrupted()) return Fail(Interruption());
  return result;
}

}  // namespace vexlo::commands
