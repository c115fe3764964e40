/*
 * Returns an installed stack to an earlier release from a backup. rollback opens the stack
 * accepting an unfinished update, removes stale temporary folders and picks the backup with
 * chooseBackup. It then stops the running stack, restores the backup and deletes the update
 * journal. Finally it reports whether the restored release's backend image is in Docker.
 */
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose.hpp"
#include "platform/files.hpp"
#include "workspace/backup.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {
namespace {

// The backup to go back to: that of an update that did not finish, else the one the
// last successful update made of the release it replaced.
Result<workspace::BackupInfo> chooseBackup(const Io& io, const std::string& installDir) {
  const Steps steps(io);
  VX_ASSIGN_OR_RETURN(auto backups, steps.Run("Error finding backups:", workspace::ListBackups(installDir)));
  VX_ASSIGN_OR_RETURN(auto journal, steps.Run("Error finding backups:", workspace::ReadJournal(installDir)));
  // A journal means an update was cut short; its own backup must exist, with no fallback to the
  // config-based choice.
  if (journal) {
    for (const auto& b : backups)
      if (b.name == journal->backup) return b;
    return FailWithLabel(io, "Error finding backups:", Error{"the backup of release " + journal->from + " is missing"});
  }
  VX_ASSIGN_OR_RETURN(auto config, steps.Run("Error getting config:", workspace::GetConfigFromFile(installDir)));
  if (!config.versionInfo)
    return FailWithLabel(io, "Error getting config:", Error{"config.json holds no \"version_info\""});
  // The first backup whose replacedBy equals the installed package version wins; e.g. with 2.0
  // installed, the backup made when 2.0 replaced 1.9 is chosen.
  for (const auto& b : backups)
    if (b.replacedBy == config.versionInfo->PackageVersion) return b;
  return FailWithLabel(io, "Error finding backups:",
                       Error{"no backup of the release before " + config.versionInfo->PackageVersion + " found"});
}

// Says whether the restored release's backend image is still in Docker.
void reportBackendImage(const Io& io, const std::string& installDir) {
  // Failing to read the config or the compose file only shortens the report; nothing is returned
  // as an error.
  auto config = workspace::GetConfigFromFile(installDir);
  auto compose = ReadFile(JoinPath(installDir, docker::kComposeFileName));
  const std::string backend = config && config->versionInfo ? config->versionInfo->BackendVersion : "";
  const std::string image = compose ? docker::BackendImage(*compose) : "";
  WriteLine(io.term, "The restored release needs its backend image" +
                         (backend.empty() ? std::string() : " (backend " + backend + ")") + " in Docker.");
  if (image.empty()) return;
  auto present = docker::IsImagePresent(io, image);
  // A failed image query is treated like a missing image.
  if (present && *present) {
    WriteLine(io.term, "Docker has the image " + image + ".");
    return;
  }
  // With backend 1.4.0 the hint reads "docker load -i images/vx-self-hosted_1.4.0.tar".
  WriteLine(io.term, "Docker does not have the image " + image + ": load it from that release's package with " +
                         "docker load -i images/vx-self-hosted_" + (backend.empty() ? "<backend>" : backend) + ".tar");
}

}  // namespace

Status rollback(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(auto stack, OpenInstalledStack(io, "Rolling back Vexlo self-host stack...", options,
                                                     "Error getting version:", UnfinishedUpdate::Handle));
  const std::string& installDir = stack.dir;
  const Steps steps(io);
  RemoveStaleTempFolders(installDir);
  VX_ASSIGN_OR_RETURN(auto backup, chooseBackup(io, installDir));
  // The stack is stopped before any file is restored.
  VX_TRY(StopRunningStack(io, installDir, options.nonInteractive, "rolling back"));

  VX_TRY(
      steps.Run("Error restoring release " + backup.release + ":", workspace::RestoreBackup(installDir, backup.name)));
  // The journal is removed only after the restore succeeded; a failed restore leaves it in place.
  VX_TRY(steps.Run("Error restoring release " + backup.release + ":", workspace::RemoveJournal(installDir)));
  WriteLine(io.term,
            "Restored release " + backup.release + ". .env, the realm file and the data folders are as they were.");
  reportBackendImage(io, installDir);
  WriteLine(io.term,
            "Please restart your docker compose stack now via the cli start command or with docker-compose up -d.");
  return Ok();
}

}  // namespace vexlo::commands
