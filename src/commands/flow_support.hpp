// Pieces the command flows share: the opening of a flow that works on an install
// directory, prompts, the step runner and the temporary directory.
#pragma once

#include <string>
#include <string_view>

#include "commands/options.hpp"
#include "platform/dir_lock.hpp"
#include "platform/error.hpp"
#include "platform/interrupt.hpp"
#include "platform/io.hpp"

namespace vexlo::commands {

// Prints "<label> <error>" on a line and gives the error back for returning.
tl::unexpected<Error> FailWithLabel(const Io& io, std::string_view label, const Error& err);

// Runs the steps of a long flow: each result is checked for an interrupt first
// (which ends the flow with Interruption() and prints nothing), then for a failure,
// which is printed as "<label> <error>" and returned, then for output that could not
// be written (standard output closed by its reader, say), which ends the flow as
// "Error writing output: <error>".
class Steps {
 public:
  explicit Steps(const Io& io) : io_(io) {}

  [[nodiscard]] Status Run(std::string_view label, Status result) const;

  template <class T>
  [[nodiscard]] Result<T> Run(std::string_view label, Result<T> result) const {
    if (Interrupted()) return Fail(Interruption());
    if (!result) return FailWithLabel(io_, label, result.error());
    VX_TRY(CheckOutput());
    return result;
  }

  // The terminal's OutputStatus, printed with its label when it is a failure.
  [[nodiscard]] Status CheckOutput() const;

  // Interruption() when an interrupt came in, else success.
  [[nodiscard]] static Status CheckInterrupt();

 private:
  const Io& io_;
};

// The install directory: the given one unchanged, else an error in non-interactive
// mode, else the answer to the "Enter install directory: " prompt.
[[nodiscard]] Result<std::string> ValidateDefault(const Io& io, bool nonInteractive, const std::string& installDir);

// The opening of every flow: prints `firstLine` and resolves the install directory.
[[nodiscard]] Result<std::string> OpenInstallDir(const Io& io, std::string_view firstLine,
                                                 const InstallDirOptions& options);

// Prints the question, reads the answer (trimmed). A failed read prints
// "<readErrorLabel> <error>" on a line and fails with the read's error.
[[nodiscard]] Result<std::string> Ask(const Io& io, std::string_view question, std::string_view readErrorLabel);

// The temporary directory ("vx_tmp" + random digits, mode 0700) inside the install
// directory. It is removed with everything in it when this object goes away; a
// failed removal prints a warning and changes nothing else.
class TempDirectory {
 public:
  [[nodiscard]] static Result<TempDirectory> Create(const Io& io, const std::string& installDir);
  TempDirectory(TempDirectory&& other) noexcept;
  TempDirectory& operator=(TempDirectory&&) = delete;
  ~TempDirectory();
  const std::string& path() const { return path_; }

 private:
  TempDirectory(const Io& io, std::string path) : io_(&io), path_(std::move(path)) {}
  const Io* io_;
  std::string path_;
};

// Checks that the existing install directory is safe to work in as root and takes its
// lock for the rest of the run (see workspace::CheckInstallDirOwnership, DirLock).
[[nodiscard]] Result<DirLock> GuardInstallDir(const std::string& installDir);

// Removes temporary folders that a killed run left behind: "vx_tmp" and digits, a
// folder of this user with mode 0700. Only under the install directory's lock.
void RemoveStaleTempFolders(const std::string& installDir);

// What an unfinished update means for a command.
enum class UnfinishedUpdate {
  Warn,    // print the line and go on
  Refuse,  // print the line and fail
  Handle,  // the command deals with it itself
};

// Looks for the journal of an update that did not finish and, when there is one,
// prints the one line that says what to do.
[[nodiscard]] Status CheckUnfinishedUpdate(const Io& io, const std::string& installDir, UnfinishedUpdate rule);

struct InstalledStack {
  std::string dir;
  DirLock lock;
};

// The opening of the flows that work on an installed stack: prints `firstLine`,
// resolves the install directory, checks its compose file (a failure is printed after
// `composeLabel`), takes its lock and looks for an update that did not finish.
[[nodiscard]] Result<InstalledStack> OpenInstalledStack(const Io& io, std::string_view firstLine,
                                                        const InstallDirOptions& options, std::string_view composeLabel,
                                                        UnfinishedUpdate rule);

// A running stack is stopped first when the administrator agrees; in non-interactive
// mode a running stack fails the command.
[[nodiscard]] Status StopRunningStack(const Io& io, const std::string& installDir, bool nonInteractive,
                                      std::string_view action);

// Refuses text that would break a line of .env (line feeds and other control characters).
[[nodiscard]] Status CheckSingleLineValue(std::string_view what, std::string_view value);

}  // namespace vexlo::commands
