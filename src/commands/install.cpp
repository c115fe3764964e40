/*
 * Installs the stack into a directory in one pass. The install directory is opened first. The
 * domain, e-mail and component choices are then collected: from the options alone in
 * non-interactive mode, otherwise by questions that end in a summary and a confirmation. Only
 * after that is the directory checked, locked and created when missing. An InstallUndo guard is
 * set up before the temporary directory, so on failure or interrupt the temporary directory is
 * destroyed first and the install directory is put back while the lock is still held.
 * fillInstallDir runs the download and file steps in order, and only its success marks the undo as
 * done.
 */
#include <regex>

#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose_file.hpp"
#include "platform/files.hpp"
#include "platform/safe_files.hpp"
#include "platform/secret.hpp"
#include "platform/strings.hpp"
#include "release/bucket.hpp"
#include "release/client_updates.hpp"
#include "release/download.hpp"
#include "workspace/config_files.hpp"
#include "workspace/environment_file.hpp"
#include "workspace/install_dir.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {
namespace {

// The domain as typed or answered: white space (Unicode's too, as pasted text brings)
// trimmed, a leading http:// or https:// removed, then one trailing "/".
std::string normalizeDomain(const std::string& raw) {
  std::string domain = TrimUnicodeSpace(raw);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (EqualFoldAscii(std::string_view(domain).substr(0, scheme.size()), scheme)) domain.erase(0, scheme.size());
  }
  // Only one slash goes: "example.org//" keeps one and is then refused by checkDomain.
  if (domain.ends_with('/')) domain.pop_back();
  return domain;
}

// A domain that is empty or would break the stack's configuration is refused.
Result<std::string> checkDomain(std::string domain) {
  if (domain.empty()) return Fail("domain name is required");
  std::string reason;
  // The checks run in this order and the first hit gives the reason; the domain is quoted escaped
  // in the message.
  if (ContainsControls(domain)) {
    reason = "domain name must not contain control characters";
  } else if (domain.find('/') != std::string::npos) {
    reason = "a domain name holds no \"/\"";
  } else if (ContainsUnicodeSpace(domain)) {
    reason = "a domain name holds no white space";
  } else {
    return domain;
  }
  return Fail("invalid domain name: \"" + EscapeControls(domain) + "\" (" + reason + ")");
}

// The answers an install works from; confirmed turns false only when the interactive confirmation
// is not answered "y".
struct Choices {
  std::string domain;
  std::string email;
  ComposeConfig compose;
  bool confirmed = true;
};

// The domain as given, else asked for.
Result<std::string> chooseDomain(const Io& io, const InstallOptions& options) {
  // A domain given as an option wins even in non-interactive mode, and it is normalized and
  // checked exactly like a typed one.
  if (!options.domain.empty()) return checkDomain(normalizeDomain(options.domain));
  if (options.common.nonInteractive) return Fail("domain name is required in non-interactive mode");
  VX_ASSIGN_OR_RETURN(auto answer,
                      Ask(io, "Enter domain name or IP (without http or https): ", "Error reading domain:"));
  return checkDomain(normalizeDomain(answer));
}

// A component question: "n" says no (with `declined` printed), anything else keeps
// the option's value.
Result<bool> askComponent(const Io& io, std::string_view question, std::string_view readErrorLabel,
                          std::string_view declined, bool option) {
  VX_ASSIGN_OR_RETURN(auto answer, Ask(io, question, readErrorLabel));
  if (answer != "n") return option;
  // The declined text is written as given, with no newline added, so it carries its own.
  io.term.Write(declined);
  return false;
}

// The Let's Encrypt e-mail address, asked for when none was given.
Result<std::string> askEmail(const Io& io) {
  VX_ASSIGN_OR_RETURN(auto answer,
                      Ask(io, "Enter your email for Let's Encrypt (optional): ", "Error reading email input:"));
  // An empty answer is accepted and returns the empty address, so the install goes on without one.
  if (answer.empty()) {
    WriteLine(io.term, "No email provided for Let's Encrypt.");
    return answer;
  }
  // Upper-case letters are as good as lower-case ones in an address.
  static const std::regex kEmail(R"(^[a-z0-9._%+\-]+@[a-z0-9.\-]+\.[a-z]{2,4}$)", std::regex::icase);
  if (!std::regex_match(answer, kEmail)) {
    WriteLine(io.term, "Invalid email format.");
    // A malformed address is an error, not a new question: it ends askChoices and so the whole
    // install before anything is written.
    return Fail("invalid email format");
  }
  io.term.Write("Email for Let's Encrypt: " + answer + "\n");
  return answer;
}

// The questions of an interactive install, in their order.
Status askChoices(const Io& io, const InstallOptions& options, Choices& c) {
  VX_ASSIGN_OR_RETURN(auto ssl, Ask(io, "Do you want to enable SSL for https? (y/n): ", "Error reading SSL input:"));
  // Only "y" switches SSL on; any other answer, "n" included, keeps the option's value, which is
  // false by default.
  c.compose.Ssl = ssl == "y" ? true : options.compose.Ssl;

  // Reset first so Let's Encrypt can be true only together with SSL, whatever the option said.
  c.compose.LetsEncrypt = false;
  if (c.compose.Ssl) {
    VX_ASSIGN_OR_RETURN(
        auto le, Ask(io, "Do you want to use Let's Encrypt for SSL? (y/n): ", "Error reading Let's Encrypt input:"));
    // Only "n" declines Let's Encrypt; any other answer, the empty one included, turns it on.
    if (le == "n") {
      WriteLine(io.term,
                "Let's Encrypt will not be used. Please checkout our documentation on how to setup your own SSL "
                "certificates (" +
                    release::DocsUrl() + "server-setup/#how-to-use-your-own-ssl-certificates).");
    } else {
      c.compose.LetsEncrypt = true;
    }
  }

  // An e-mail given as an option is kept even when Let's Encrypt ends up off, and no question is
  // asked then.
  c.email = options.letsEncryptEmail;
  if (c.compose.Ssl && c.compose.LetsEncrypt && c.email.empty()) {
    VX_ASSIGN_OR_RETURN(c.email, askEmail(io));
  }
  // The check covers both the given and the typed address, the empty one included.
  VX_TRY(CheckSingleLineValue("Let's Encrypt email", c.email));

  VX_ASSIGN_OR_RETURN(
      c.compose.Minio,
      askComponent(io, "Do you want to install Minio (recommended)? (y/n): ", "Error reading Minio input:",
                   "Minio will not be installed.\n Please make sure to setup all S3 environment "
                   "variables in the generated .env file after finished install.\n",
                   options.compose.Minio));
  VX_ASSIGN_OR_RETURN(
      c.compose.Postgres,
      askComponent(io, "Do you want to install Postgres (recommended)? (y/n): ", "Error reading Postgres input:",
                   "Postgres will not be installed.\n Please make sure to setup all Postgres "
                   "environment variables in the generated .env file after finished install.\n",
                   options.compose.Postgres));
  VX_ASSIGN_OR_RETURN(auto metrics, Ask(io,
                                        "Do you want to install the metrics stack (Grafana, Prometheus, Loki)? "
                                        "(y/n): ",
                                        "Error reading metrics input:"));
  // Same rule as for SSL: only "y" switches the metrics stack on.
  c.compose.Metrics = metrics == "y" ? true : options.compose.Metrics;
  return Ok();
}

// Printed before the confirmation question so the answers can be reviewed; the e-mail address is
// not part of it.
void printSummary(const Io& io, const std::string& installDir, const Choices& c) {
  WriteLine(io.term, "Installation directory: " + installDir);
  WriteLine(io.term, std::string("SSL: ") + BoolText(c.compose.Ssl));
  WriteLine(io.term, std::string("Let's Encrypt: ") + BoolText(c.compose.LetsEncrypt));
  WriteLine(io.term, "Domain: " + c.domain);
  WriteLine(io.term, std::string("Minio: ") + BoolText(c.compose.Minio));
  WriteLine(io.term, std::string("Postgres: ") + BoolText(c.compose.Postgres));
  WriteLine(io.term, std::string("Metrics: ") + BoolText(c.compose.Metrics));
}

Result<Choices> collectChoices(const Io& io, const InstallOptions& options, const std::string& installDir) {
  Choices c;
  VX_ASSIGN_OR_RETURN(c.domain, chooseDomain(io, options));
  // Applies to a typed and a given domain alike, after checkDomain accepted it.
  VX_TRY(CheckSingleLineValue("domain name", c.domain));

  if (options.common.nonInteractive) {
    const ComposeConfig& o = options.compose;
    // Positional order is Ssl, LetsEncrypt, Minio, Postgres, Metrics; Let's Encrypt survives only
    // with SSL, so Ssl false with LetsEncrypt true yields false.
    c.compose = {o.Ssl, o.Ssl && o.LetsEncrypt, o.Minio, o.Postgres, o.Metrics};
    c.email = options.letsEncryptEmail;
    VX_TRY(CheckSingleLineValue("Let's Encrypt email", c.email));
    // Non-interactive runs get no summary and no confirmation, so confirmed stays true.
    return c;
  }

  VX_TRY(askChoices(io, options, c));
  printSummary(io, installDir, c);
  VX_ASSIGN_OR_RETURN(auto go,
                      Ask(io, "Do you want to continue with the installation? (y/n): ", "Error reading confirmation:"));
  // Anything but "y" aborts; installFlow then returns success, and the install directory has not
  // yet been checked, locked or created.
  if (go != "y") {
    WriteLine(io.term, "Installation aborted.");
    c.confirmed = false;
  }
  return c;
}

// Steps from the download on; the temporary directory exists throughout.
Status fillInstallDir(const Io& io, const std::string& installDir, const std::string& tmpDir, const Choices& c) {
  const Steps steps(io);
  // The release information from the download feeds the config file and gives the backend version
  // of the Docker image to install.
  VX_ASSIGN_OR_RETURN(auto info,
                      steps.Run("Error downloading latest release:", release::DownloadLatestRelease(io, tmpDir)));

  Config config{.composeConfig = c.compose, .versionInfo = info};
  WriteLine(io.term, "Creating config file...");
  // Each step runs only after the previous one succeeded; the first failure ends the function and
  // leaves cleanup to the temporary directory's and InstallUndo's destructors in installFlow.
  VX_TRY(steps.Run("Error creating config file:", workspace::CreateConfigFile(installDir, config)));
  VX_TRY(steps.Run("Error installing Docker image:", docker::InstallDockerImage(io, tmpDir, info.BackendVersion)));
  VX_TRY(
      steps.Run("Error copying configuration files:", workspace::PrepareConfigDirectory(io, tmpDir, installDir, {})));
  WriteLine(io.term, "Creating docker-compose file...");
  VX_TRY(steps.Run("Error creating compose file:", docker::CreateComposeFile(io, installDir, tmpDir, c.compose)));
  WriteLine(io.term, "Creating environment file...");
  VX_TRY(steps.Run("Error creating environment file:",
                   workspace::CreateEnvironment(installDir, tmpDir, c.domain, c.email, c.compose)));
  WriteLine(io.term, "Generating data directories...");
  VX_TRY(steps.Run("Error generating data directories:", workspace::GenerateDataDir(installDir, c.compose)));
  // Own certificates (SSL without Let's Encrypt) need the Traefik dynamic config; with Let's
  // Encrypt or without SSL it is not copied.
  if (c.compose.Ssl && !c.compose.LetsEncrypt) {
    VX_TRY(steps.Run("Error copying Traefik dynamic config:", workspace::CopyTraefikCertConfig(installDir)));
  }
  WriteLine(io.term, "Generating client update directory...");
  VX_ASSIGN_OR_RETURN(auto updates,
                      steps.Run("Error getting client updates directory:", release::GetClientUpdateDir(installDir)));
  // The directory found just above is filled from the temporary directory.
  VX_TRY(steps.Run("Error creating client updates directory:", release::UpdateClientUpdateDir(updates, tmpDir)));
  // A failure reported here, after every step succeeded, still counts as a failed install, so the
  // undo in installFlow runs.
  return Steps::CheckInterrupt();
}

// Returns the install directory to how it was when the install ends without success:
// removed when this run made it, emptied when it was empty. Links are removed, never
// followed.
class InstallUndo {
 public:
  // createdTop is empty when the install directory already existed; otherwise it names the topmost
  // directory this run created, which undo removes as a whole.
  InstallUndo(const Io& io, std::string installDir, std::string createdTop)
      : io_(io), installDir_(std::move(installDir)), createdTop_(std::move(createdTop)) {}
  // Not copyable, so one guard undoes at most once.
  InstallUndo(const InstallUndo&) = delete;
  InstallUndo& operator=(const InstallUndo&) = delete;
  // Runs on every exit from installFlow after the guard is made; a failed undo is only reported,
  // never thrown out of the destructor.
  ~InstallUndo() {
    if (done_) return;
    auto undone = undo();
    if (!undone) {
      WriteLine(io_.term, "Warning: could not restore " + installDir_ + ": " + undone.error().message);
      return;
    }
    WriteLine(io_.term, "Restored " + installDir_ + " to how it was before the install.");
  }
  // Called only after fillInstallDir succeeded; from then on the destructor does nothing.
  void Done() { done_ = true; }

 private:
  Status undo() {
    if (!createdTop_.empty()) {
      // The entry is removed through its parent's handle: a top of "/vexlo" gives the parent "/"
      // and the name "vexlo".
      auto slash = createdTop_.rfind('/');
      VX_ASSIGN_OR_RETURN(auto parent, OpenDir(slash == 0 ? "/" : createdTop_.substr(0, slash)));
      return RemoveAt(parent, createdTop_.substr(slash + 1));
    }
    // The directory existed and was checked empty before the install, so every entry in it now
    // came from this run and is removed.
    VX_ASSIGN_OR_RETURN(auto dir, OpenDir(installDir_));
    VX_ASSIGN_OR_RETURN(auto names, ListAt(dir));
    // Stops at the first entry that cannot be removed and returns that error; the entries before
    // it are already gone.
    for (const auto& name : names) VX_TRY(RemoveAt(dir, name));
    return Ok();
  }

  // A reference, so the Io must outlive the guard.
  const Io& io_;
  std::string installDir_;
  std::string createdTop_;
  bool done_ = false;
};

// Checks, locks and (when missing) creates the install directory.
Result<std::pair<DirLock, workspace::PreparedInstallDir>> prepareInstallDir(const Io& io,
                                                                            const std::string& installDir) {
  const Steps steps(io);
  std::optional<DirLock> lock;
  // A failure to stat is wrapped with a message naming the install directory.
  VX_ASSIGN_OR_RETURN(auto kind, steps.Run("Error preparing install directory:",
                                           StatKind(installDir).or_else([](const Error& e) -> Result<FileKind> {
                                             return FailWrap(e, "failed to access install directory");
                                           })));
  // An existing directory is locked first, before stale temporary folders are removed from it and
  // before the emptiness check.
  if (kind == FileKind::Directory) {
    VX_ASSIGN_OR_RETURN(lock, steps.Run("Error preparing install directory:", GuardInstallDir(installDir)));
    RemoveStaleTempFolders(installDir);
  }
  VX_ASSIGN_OR_RETURN(auto prepared,
                      steps.Run("Error preparing install directory:",
                                workspace::CheckAndPrepareInstallDir(installDir, workspace::CheckEmpty::Yes)));
  // A directory that did not exist is created by the check above and locked only then.
  if (!lock) {
    VX_ASSIGN_OR_RETURN(lock, steps.Run("Error preparing install directory:", GuardInstallDir(installDir)));
  }
  // A non-empty text is a warning about the directory and is printed; the install goes on.
  if (auto exposure = workspace::InstallDirExposure(installDir); !exposure.empty()) WriteLine(io.term, exposure);
  // The lock comes first in the pair; the caller keeps the pair alive, so the lock is held until
  // the flow ends.
  return std::make_pair(std::move(*lock), std::move(prepared));
}

Status installFlow(const Io& io, const InstallOptions& options) {
  VX_ASSIGN_OR_RETURN(auto installDir, OpenInstallDir(io, "Installing Vexlo self-host stack...", options.common));
  VX_ASSIGN_OR_RETURN(auto choices, collectChoices(io, options, installDir));
  // Declining the confirmation is not an error.
  if (!choices.confirmed) return Ok();

  const Steps steps(io);
  VX_ASSIGN_OR_RETURN(auto prepared, prepareInstallDir(io, installDir));
  // Declared after prepared and before tmp: locals are destroyed in reverse order, so on failure
  // the temporary directory goes first, then the undo runs, and the lock is released last.
  InstallUndo undo(io, installDir, prepared.second.createdTop);

  // From here on an interrupt ends the flow like a failure, so the temporary
  // directory is always removed.
  VX_ASSIGN_OR_RETURN(auto tmp,
                      steps.Run("Error creating temporary directory:", TempDirectory::Create(io, installDir)));
  VX_TRY(fillInstallDir(io, installDir, tmp.path(), choices));
  // Reached only when every step succeeded.
  undo.Done();

  WriteLine(io.term, "Installation complete.");
  WriteLine(io.term, "Please checkout our documentation for further configurations before you start the stack.");
  WriteLine(io.term, release::DocsUrl());
  return Ok();
}

}  // namespace

// An interrupt (SIGINT, SIGTERM, SIGHUP) ends the flow like any failure, with the
// error "interrupted"; the temporary directory is gone by then. The process is not
// dumpable meanwhile: it holds the package password and (install) fresh secrets.
Status install(const Io& io, const InstallOptions& options) {
  // Both scopes last for the whole flow, including the destructors that clean up after a failure.
  InterruptScope interrupts;
  const NonDumpableScope holdsSecrets;
  auto result = installFlow(io, options);
  // Whatever error the flow returned is replaced by the interruption error when an interrupt was
  // seen, so the interrupt is reported as the cause.
  if (!result && Interrupted()) return Fail(Interruption());
  return result;
}

}  // namespace vexlo::commands
