/*
 * Holds the shared building blocks of the command flows. These are labelled failure printing, a
 * step runner that checks for interrupts and unwritable output, and the resolution of the install
 * directory, prompting when allowed. They also include a self-removing temporary directory,
 * cleanup of temporary folders left by earlier runs, the unfinished-update check and stopping a
 * running stack. OpenInstalledStack chains them in order: resolve the directory, check the compose
 * file, take the lock, then check the journal under that lock.
 */
#include "commands/flow_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "docker/compose.hpp"
#include "platform/files.hpp"
#include "platform/safe_files.hpp"
#include "workspace/backup.hpp"
#include "workspace/install_dir.hpp"

namespace vexlo::commands {

// Prints the label and message on one line, then hands back the same error so callers can return
// it directly.
tl::unexpected<Error> FailWithLabel(const Io& io, std::string_view label, const Error& err) {
  WriteLine(io.term, std::string(label) + " " + err.message);
  return Fail(err);
}

// The interrupt check comes first, so an interrupt wins even over a failed step and prints no
// label; a failure is printed before the output status is looked at.
Status Steps::Run(std::string_view label, Status result) const {
  VX_TRY(CheckInterrupt());
  if (!result) return FailWithLabel(io_, label, result.error());
  return CheckOutput();
}

Status Steps::CheckOutput() const {
  auto output = io_.term.OutputStatus();
  if (!output) return FailWithLabel(io_, "Error writing output:", output.error());
  return Ok();
}

Status Steps::CheckInterrupt() {
  if (Interrupted()) return Fail(Interruption());
  return Ok();
}

Result<std::string> Ask(const Io& io, std::string_view question, std::string_view readErrorLabel) {
  auto answer = Prompt(io.term, question);
  if (!answer) return FailWithLabel(io, readErrorLabel, answer.error());
  return answer;
}

// A given directory is returned untrimmed and without a prompt; only a prompted answer that is
// empty after Prompt's trimming fails.
Result<std::string> ValidateDefault(const Io& io, bool nonInteractive, const std::string& installDir) {
  if (!installDir.empty()) return installDir;
  if (nonInteractive) return Fail("install directory is required in non-interactive mode");
  VX_ASSIGN_OR_RETURN(auto answer, Ask(io, "Enter install directory: ", "Error reading install directory:"));
  if (answer.empty()) return Fail("install directory is required");
  return answer;
}

Result<std::string> OpenInstallDir(const Io& io, std::string_view firstLine, const InstallDirOptions& options) {
  WriteLine(io.term, firstLine);
  return ValidateDefault(io, options.nonInteractive, options.installDir);
}

// mkdir with mode 0700 fails with EEXIST when the random name is taken, so it retries up to 10000
// times. Any other errno fails at once, naming the path as the vx_tmp* pattern.
Result<TempDirectory> TempDirectory::Create(const Io& io, const std::string& installDir) {
  std::random_device rd;
  std::uniform_int_distribution<uint32_t> dist;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = JoinPath(installDir, "vx_tmp" + std::to_string(dist(rd)));
    if (::mkdir(path.c_str(), 0700) == 0) return TempDirectory(io, path);
    if (errno != EEXIST) return Fail(OsError("mkdir", JoinPath(installDir, "vx_tmp*"), errno));
  }
  return Fail("mkdir " + JoinPath(installDir, "vx_tmp*") + ": too many attempts");
}

// Clearing the source's path makes the moved-from destructor skip removal, so the directory is
// removed only once.
TempDirectory::TempDirectory(TempDirectory&& other) noexcept : io_(other.io_), path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDirectory::~TempDirectory() {
  // An empty path marks a moved-from object.
  if (path_.empty()) return;
  std::error_code ec;
  // Folders made unreadable inside the package must not keep it from going.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Symlinks are skipped so permissions are never changed on a target outside the directory.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  // A destructor cannot return an error, so a failed removal is only reported as a warning.
  auto st = RemoveAll(path_);
  if (!st) {
    io_->term.Write("Warning: failed to delete temporary directory " + path_ + ": " + st.error().message + "\n");
  }
}

Result<DirLock> GuardInstallDir(const std::string& installDir) {
  // Ownership is checked before the lock is taken; a failed check returns without locking.
  VX_TRY(workspace::CheckInstallDirOwnership(installDir));
  return DirLock::Acquire(installDir);
}

void RemoveStaleTempFolders(const std::string& installDir) {
  auto root = OpenDir(installDir);
  // Failing to open or list the directory skips the cleanup silently.
  if (!root) return;
  auto names = ListAt(*root);
  if (!names) return;
  for (const auto& name : *names) {
    // Keeps names that are "vx_tmp" followed by one or more digits only: "vx_tmp" alone and
    // "vx_tmp12a" are skipped.
    if (name.size() <= 6 || name.rfind("vx_tmp", 0) != 0 ||
        name.find_first_not_of("0123456789", 6) != std::string::npos)
      continue;
    struct stat st {};
    // The stat is relative to the already opened directory and does not follow links, so a symlink
    // named like a temp folder is not treated as a directory.
    if (::fstatat(root->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only directories owned by the effective user with mode exactly 0700, as Create makes them,
    // are removed.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) continue;
    (void)RemoveAt(*root, name);
  }
}

Status CheckUnfinishedUpdate(const Io& io, const std::string& installDir, UnfinishedUpdate rule) {
  // Handle returns before the journal is read, so nothing is printed.
  if (rule == UnfinishedUpdate::Handle) return Ok();
  VX_ASSIGN_OR_RETURN(auto journal, workspace::ReadJournal(installDir));
  if (!journal) return Ok();
  WriteLine(io.term, workspace::UnfinishedUpdateLine(*journal));
  if (rule == UnfinishedUpdate::Warn) return Ok();
  // Only Refuse reaches this point; it fails naming both releases from the journal.
  return Fail("the update from release " + journal->from + " to " + journal->to + " did not finish");
}

Result<InstalledStack> OpenInstalledStack(const Io& io, std::string_view firstLine, const InstallDirOptions& options,
                                          std::string_view composeLabel, UnfinishedUpdate rule) {
  VX_ASSIGN_OR_RETURN(auto dir, OpenInstallDir(io, firstLine, options));
  const Steps steps(io);
  VX_TRY(steps.Run(composeLabel, docker::IsComposeFileValid(dir)));
  VX_ASSIGN_OR_RETURN(auto lock, steps.Run("Error preparing install directory:", GuardInstallDir(dir)));
  // The journal is checked only after the lock is held.
  VX_TRY(CheckUnfinishedUpdate(io, dir, rule));
  return InstalledStack{std::move(dir), std::move(lock)};
}

Status StopRunningStack(const Io& io, const std::string& installDir, bool nonInteractive, std::string_view action) {
  VX_ASSIGN_OR_RETURN(bool running, docker::IsComposeStackRunning(io, installDir));
  // A stack that is not running needs no prompt and no stop.
  if (!running) return Ok();
  if (nonInteractive) {
    WriteLine(io.term, "Error: Docker compose stack 'vx_stack' is running. Please stop it before " +
                           std::string(action) + " via the cli stop command or docker-compose down.");
    return Fail("docker stack 'vx_stack' is running");
  }
  auto answer = Prompt(io.term,
                       "Docker compose stack 'vx_stack' is running. Do you want to stop it? (this will not delete any "
                       "persisted data) (y/n): ");
  // A failed read and any answer other than exactly "y" both abort. The message names "update"
  // when action is "updating" and "rollback" for any other action.
  if (!answer || *answer != "y") {
    return Fail(std::string(action == "updating" ? "update" : "rollback") +
                " aborted: docker compose stack 'vx_stack' needs to be stopped first. Stop it via docker-compose "
                "down or with the cli stop command");
  }
  return docker::StopDockerCompose(io, installDir);
}

Status CheckSingleLineValue(std::string_view what, std::string_view value) {
  // Reading bytes as unsigned char lets UTF-8 bytes (0x80 and up) pass; bytes below 0x20 (tab, LF,
  // CR included) and DEL are refused.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return Fail(std::string(what) + " must not contain control characters");
  }
  return Ok();
}

}  // namespace vexlo::commands
