#include "cli/settings.hpp"
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose.hpp"
#include "docker/compose_file.hpp"
#include "platform/interrupt.hpp"
#include "release/bucket.hpp"
#include "release/client_updates.hpp"
#include "release/download.hpp"
#include "release/release_index.hpp"
#include "workspace/config_files.hpp"
#include "workspace/install_dir.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {
namespace {

// Renews what the downloaded release brings newer, then records the release.
Status Renew(const Io& io, const std::string& installDir, const std::string& tmpDir, workspace::Config recorded) {
  auto step = [&io](std::string_view label, Status st) -> Status {
    if (Interrupted()) return Fail("interrupted");
    if (!st) return FailWithLabel(io, label, st.error());
    return Ok();
  };
  const release::VersionInfo& installed = *recorded.versionInfo;
  const workspace::ComposeConfig& compose = *recorded.composeConfig;

  auto downloaded = release::DownloadLatestRelease(io, tmpDir);
  if (Interrupted()) return Fail("interrupted");
  if (!downloaded) return FailWithLabel(io, "Error downloading latest release:", downloaded.error());

  auto newerBackend = release::HasNewerVersion(installed.BackendVersion, downloaded->BackendVersion);
  if (!newerBackend) return FailWithLabel(io, "Error checking for newer backend version:", newerBackend.error());
  if (*newerBackend) {
    WriteLine(io.term, "Installing new Docker image...");
    VX_TRY(step("Error installing Docker image:", docker::InstallDockerImage(io, tmpDir, downloaded->BackendVersion)));
  }

  auto newerConfig = release::HasNewerVersion(installed.ConfigVersion, downloaded->ConfigVersion);
  if (!newerConfig) return FailWithLabel(io, "Error checking for newer config version:", newerConfig.error());
  if (*newerConfig) {
    WriteLine(io.term, "Updating configuration files...");
    VX_TRY(step("Error copying configuration files:",
                workspace::PrepareConfigDirectory(io, tmpDir, installDir, {"vexlo-realm.json"})));
    WriteLine(io.term, "Recreating docker-compose file...");
    VX_TRY(step("Error recreating compose file:", docker::CreateComposeFile(io, installDir, tmpDir, compose)));
    WriteLine(io.term, "Updating data directories...");
    VX_TRY(step("Error udpating data directories:", workspace::GenerateDataDir(installDir, compose)));
  }

  auto newerClient = release::HasNewerVersion(installed.ClientVersion, downloaded->ClientVersion);
  if (!newerClient) return FailWithLabel(io, "Error checking for newer client version:", newerClient.error());
  if (*newerClient) {
    WriteLine(io.term, "Updating client update directory...");
    auto updates = release::GetClientUpdateDir(installDir);
    if (Interrupted()) return Fail("interrupted");
    if (!updates) return FailWithLabel(io, "Error getting client updates directory:", updates.error());
    VX_TRY(step("Error updating client updates directory:", release::UpdateClientUpdateDir(*updates, tmpDir)));
  }

  if (Interrupted()) return Fail("interrupted");
  recorded.versionInfo = *downloaded;
  VX_TRY(step("Error updating config file:", workspace::CreateConfigFile(installDir, recorded)));
  return Ok();
}

Status updateFlow(const Io& io, const cli::Settings& settings) {
  WriteLine(io.term, "Updating Vexlo self-host stack...");
  bool nonInteractive = cli::GetBool(settings, "non-interactive");
  auto installDir = cli::ValidateDefault(io, nonInteractive, cli::GetString(settings, "install_dir"));
  if (!installDir) return Fail(installDir.error());

  if (auto valid = docker::IsComposeFileValid(*installDir); !valid)
    return FailWithLabel(io, "Error getting version:", valid.error());

  auto recorded = workspace::GetConfigFromFile(*installDir);
  if (!recorded) return FailWithLabel(io, "Error getting config:", recorded.error());
  // A record without these cannot say what is installed or what was chosen.
  if (!recorded->versionInfo)
    return FailWithLabel(io, "Error getting config:", Error{"config.json holds no \"version_info\""});
  if (!recorded->composeConfig)
    return FailWithLabel(io, "Error getting config:", Error{"config.json holds no \"compose_config\""});

  auto latest = release::HasNewerRelease(io, recorded->versionInfo->PackageVersion);
  if (!latest) return FailWithLabel(io, "Error checking for newer release:", latest.error());
  if (!latest->newer) {
    WriteLine(io.term, "No newer release available");
    return Ok();
  }

  if (!nonInteractive) {
    io.term.Write("Newer release available: Version " + latest->latest.PackageVersion + "\nChangelog:\n" +
                  latest->latest.Changelog + "\n");
    auto answer = Prompt(io.term, "Do you want to update? (y/n): ");
    if (!answer) {
      io.term.Write("Error reading update input: " + answer.error().message + "\n");
      return Fail(answer.error());
    }
    if (*answer != "y") return Ok();
  }

  auto running = docker::IsComposeStackRunning(io, *installDir);
  if (!running) return Fail(running.error());
  if (*running) {
    if (nonInteractive) {
      WriteLine(io.term,
                "Error: Docker compose stack 'vx_stack' is running. Please stop it before updating via the cli stop "
                "command or docker-compose down.");
      return Fail("docker stack 'vx_stack' is running");
    }
    auto answer =
        Prompt(io.term,
               "Docker compose stack 'vx_stack' is running. Do you want to stop it? (this will not delete any "
               "persisted data) (y/n): ");
    if (!answer || *answer != "y") {
      return Fail(
          "update aborted: docker compose stack 'vx_stack' needs to be stopped first. Stop it via docker-compose down "
          "or with the cli stop command");
    }
    VX_TRY(docker::StopDockerCompose(io, *installDir));
  }

  auto prepared = workspace::CheckAndPrepareInstallDir(*installDir, workspace::CheckEmpty::No);
  if (!prepared) return FailWithLabel(io, "Error preparing install directory:", prepared.error());

  auto tmp = TempDirectory::Create(io, *installDir);
  if (!tmp) return FailWithLabel(io, "Error creating temporary directory:", tmp.error());

  VX_TRY(Renew(io, *installDir, tmp->path(), *recorded));

  WriteLine(io.term, "Update complete.");
  WriteLine(io.term, "Check out our self hosting documentation: " + release::DocsUrl());
  WriteLine(io.term,
            "Please restart your docker compose stack now via the cli start command or with docker-compose up -d.");
  return Ok();
}

}  // namespace

// An interrupt (SIGINT, SIGTERM, SIGHUP) ends the flow like any failure, with the
// error "interrupted"; the temporary directory is gone by then.
Status update(const Io& io, const cli::Settings& settings) {
  InterruptScope interrupts;
  auto result = updateFlow(io, settings);
  if (!result && Interrupted()) return Fail("interrupted");
  return result;
}

}  // namespace vexlo::commands
