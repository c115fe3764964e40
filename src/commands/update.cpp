/*
 * Updates an installed stack to the newest release. update wraps updateFlow with interrupt
 * handling and a non-dumpable process. updateFlow opens the folder, undoes any update the journal
 * shows as unfinished, reads the recorded config, asks whether a newer package exists, confirms,
 * stops the stack and hands a temporary directory to renew. renew downloads the release and
 * compares the backend, config and client versions. Before it changes anything it saves a backup
 * and writes a journal naming that backup, and an UpdateUndo guard restores the backup unless Done
 * runs after the new config is written.
 */
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose.hpp"
#include "docker/compose_file.hpp"
#include "platform/secret.hpp"
#include "platform/strings.hpp"
#include "release/bucket.hpp"
#include "release/client_updates.hpp"
#include "release/download.hpp"
#include "release/release_index.hpp"
#include "workspace/backup.hpp"
#include "workspace/config_files.hpp"
#include "workspace/install_dir.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {
namespace {

// Whether the downloaded release brings a newer `what` than the installed one.
Result<bool> isNewer(const Steps& steps, std::string_view what, const std::string& installed,
                     const std::string& downloaded) {
  // A comparison failure is reported under a label naming the part, e.g. "Error checking for newer
  // backend version:".
  return steps.Run("Error checking for newer " + std::string(what) + " version:",
                   release::HasNewerVersion(installed, downloaded));
}

// Puts the saved release back when the update does not reach its end.
class UpdateUndo {
 public:
  UpdateUndo(const Io& io, std::string installDir, workspace::BackupInfo backup)
      : io_(io), installDir_(std::move(installDir)), backup_(std::move(backup)) {}
  // Copying is deleted, so exactly one guard can restore a given backup.
  UpdateUndo(const UpdateUndo&) = delete;
  UpdateUndo& operator=(const UpdateUndo&) = delete;
  // Runs on every return from renew once the guard exists, including early returns through VX_TRY.
  // After a successful restore the journal is removed so the next update does not restore again.
  // After a failed restore the journal stays, so finishOrUndoUnfinished tries again on the next
  // run.
  ~UpdateUndo() {
    if (done_) return;
    auto restored = workspace::RestoreBackup(installDir_, backup_.name);
    if (!restored) {
      WriteLine(io_.term, "Update failed, and restoring release " + backup_.release +
                              " failed too: " + restored.error().message + ". Run 'vexlo-cli rollback' to try again.");
      return;
    }
    (void)workspace::RemoveJournal(installDir_);
    WriteLine(io_.term, "Update failed; restored release " + backup_.release + ".");
  }
  void Done() { done_ = true; }

 private:
  // Held by reference, so the Io must outlive the guard.
  const Io& io_;
  std::string installDir_;
  workspace::BackupInfo backup_;
  bool done_ = false;
};

// Renews what the downloaded release brings newer, then records the release. What it
// may change is saved first; a failure or an interrupt from then on puts it back.
Status renew(const Io& io, const std::string& installDir, const std::string& tmpDir, Config recorded) {
  const Steps steps(io);
  // Both optionals were checked in updateFlow before renew was called; these dereferences rely on
  // that.
  const VersionInfo installed = *recorded.versionInfo;
  const ComposeConfig& compose = *recorded.composeConfig;

  VX_ASSIGN_OR_RETURN(auto downloaded,
                      steps.Run("Error downloading latest release:", release::DownloadLatestRelease(io, tmpDir)));

  VX_ASSIGN_OR_RETURN(bool newerBackend,
                      isNewer(steps, "backend", installed.BackendVersion, downloaded.BackendVersion));
  VX_ASSIGN_OR_RETURN(bool newerConfig, isNewer(steps, "config", installed.ConfigVersion, downloaded.ConfigVersion));
  VX_ASSIGN_OR_RETURN(bool newerClient, isNewer(steps, "client", installed.ClientVersion, downloaded.ClientVersion));
  // Stays empty when the client is not newer; it is then passed as clientDir to SaveBackup, and
  // UpdateClientUpdateDir is never called.
  std::string updates;
  if (newerClient) {
    VX_ASSIGN_OR_RETURN(updates,
                        steps.Run("Error getting client updates directory:", release::GetClientUpdateDir(installDir)));
  }

  // Only what this update may change is saved. The compose file and config are saved when the
  // config is newer, and the client directory when the client is.
  VX_ASSIGN_OR_RETURN(
      auto backup,
      steps.Run("Error saving the installed release:",
                workspace::SaveBackup(installDir, {.compose = newerConfig, .config = newerConfig, .clientDir = updates},
                                      installed.PackageVersion, downloaded.PackageVersion)));
  // Written after the backup exists and before the first change. From here on, an interrupt or
  // crash leaves a journal naming the backup, which the next update restores.
  VX_TRY(steps.Run(
      "Error saving the installed release:",
      workspace::WriteJournal(
          installDir, {.from = installed.PackageVersion, .to = downloaded.PackageVersion, .backup = backup.name})));
  // From this line on, any early return restores the backup through the guard's destructor.
  UpdateUndo undo(io, installDir, backup);

  if (newerBackend) {
    WriteLine(io.term, "Installing new Docker image...");
    VX_TRY(
        steps.Run("Error installing Docker image:", docker::InstallDockerImage(io, tmpDir, downloaded.BackendVersion)));
  }
  if (newerConfig) {
    WriteLine(io.term, "Updating configuration files...");
    VX_TRY(steps.Run("Error copying configuration files:",
                     workspace::PrepareConfigDirectory(io, tmpDir, installDir, {"vexlo-realm.json"})));
    WriteLine(io.term, "Recreating docker-compose file...");
    VX_TRY(steps.Run("Error recreating compose file:", docker::CreateComposeFile(io, installDir, tmpDir, compose)));
    WriteLine(io.term, "Updating data directories...");
    VX_TRY(steps.Run("Error udpating data directories:", workspace::GenerateDataDir(installDir, compose)));
  }
  if (newerClient) {
    WriteLine(io.term, "Updating client update directory...");
    VX_TRY(steps.Run("Error updating client updates directory:", release::UpdateClientUpdateDir(updates, tmpDir)));
  }

  // The last point to abandon the update. An interrupt seen here still restores the backup, since
  // Done has not run.
  VX_TRY(Steps::CheckInterrupt());
  // recorded is renew's own copy. Only its version info changes; the compose choices are written
  // back as they were.
  recorded.versionInfo = downloaded;
  VX_TRY(steps.Run("Error updating config file:", workspace::CreateConfigFile(installDir, recorded)));
  // Done comes after the config write, so a failed write still restores the backup.
  undo.Done();
  // The update is complete: what follows only tidies up.
  (void)workspace::RemoveJournal(installDir);
  (void)workspace::PruneBackups(installDir, 2);
  return Ok();
}

// Asks whether to update (interactive mode only); false when the answer is not "y".
Result<bool> confirmUpdate(const Io& io, const VersionInfo& latest) {
  // The index's texts are shown, never obeyed by the terminal.
  io.term.Write("Newer release available: Version " + EscapeControls(latest.PackageVersion) + "\nChangelog:\n" +
                EscapeControls(latest.Changelog) + "\n");
  // Only an exact "y" confirms; "Y", "yes" or an empty answer declines.
  return Ask(io, "Do you want to update? (y/n): ", "Error reading update input:").map([](const std::string& answer) {
    return answer == "y";
  });
}

// An update that did not finish is undone first, so this one starts from one release.
Status finishOrUndoUnfinished(const Io& io, const std::string& installDir) {
  const Steps steps(io);
  VX_ASSIGN_OR_RETURN(auto journal, steps.Run("Error getting version:", workspace::ReadJournal(installDir)));
  // Without a journal, there is nothing to undo.
  if (!journal) return Ok();
  WriteLine(io.term, "The update from release " + journal->from + " to " + journal->to +
                         " did not finish; restoring release " + journal->from + " first.");
  // The journal is removed only after the restore succeeds, so a failed restore is tried again on
  // the next run.
  VX_TRY(steps.Run("Error restoring release " + journal->from + ":",
                   workspace::RestoreBackup(installDir, journal->backup)));
  return steps.Run("Error restoring release " + journal->from + ":", workspace::RemoveJournal(installDir));
}

Status updateFlow(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(auto stack, OpenInstalledStack(io, "Updating Vexlo self-host stack...", options,
                                                     "Error getting version:", UnfinishedUpdate::Handle));
  const std::string& installDir = stack.dir;
  const Steps steps(io);
  RemoveStaleTempFolders(installDir);
  // Any text InstallDirExposure returns is printed as a warning; the update goes on.
  if (auto exposure = workspace::InstallDirExposure(installDir); !exposure.empty()) WriteLine(io.term, exposure);
  // Runs before the config is read, so the version compared below is that of the restored release.
  VX_TRY(finishOrUndoUnfinished(io, installDir));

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
  // In non-interactive mode, a newer release is installed without asking.
  if (!options.nonInteractive) {
    VX_ASSIGN_OR_RETURN(bool confirmed, confirmUpdate(io, latest.latest));
    if (!confirmed) return Ok();
  }
  // The stack is stopped before images, compose file or data directories change under it.
  VX_TRY(StopRunningStack(io, installDir, options.nonInteractive, "updating"));

  // The map drops the prepared value and keeps only the success or failure.
  VX_TRY(steps.Run("Error preparing install directory:",
                   workspace::CheckAndPrepareInstallDir(installDir, workspace::CheckEmpty::No).map([](auto&&) {})));
  VX_ASSIGN_OR_RETURN(auto tmp,
                      steps.Run("Error creating temporary directory:", TempDirectory::Create(io, installDir)));
  // recorded is passed by value; changes renew makes to the version info stay in renew's copy.
  VX_TRY(renew(io, installDir, tmp.path(), recorded));

  WriteLine(io.term, "Update complete.");
  WriteLine(io.term, "Check out our self hosting documentation: " + release::DocsUrl());
  WriteLine(io.term,
            "Please restart your docker compose stack now via the cli start command or with docker-compose up -d.");
  return Ok();
}

}  // namespace

// An interrupt (SIGINT, SIGTERM, SIGHUP) ends the flow like any failure, with the
// error "interrupted"; the temporary directory is gone by then. The process is not
// dumpable meanwhile: it holds the package password and (install) fresh secrets.
Status update(const Io& io, const InstallDirOptions& options) {
  // The scope is opened before updateFlow, so interrupts are caught for the whole flow.
  InterruptScope interrupts;
  const NonDumpableScope holdsSecrets;
  auto result = updateFlow(io, options);
  // When an interrupt was seen, any failure is reported as the interruption, whatever error the
  // interrupted step returned.
  if (!result && Interrupted()) return Fail(Interruption());
  return result;
}

}  // namespace vexlo::commands
