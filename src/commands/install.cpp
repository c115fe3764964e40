#include <regex>

#include "cli/settings.hpp"
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/backend.hpp"
#include "docker/compose_file.hpp"
#include "platform/interrupt.hpp"
#include "release/bucket.hpp"
#include "release/client_updates.hpp"
#include "release/download.hpp"
#include "workspace/config.hpp"
#include "workspace/config_files.hpp"
#include "workspace/environment_file.hpp"
#include "workspace/install_dir.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {
namespace {

std::string NormalizeDomain(const std::string& raw) {
  std::string domain = TrimSpace(raw);
  if (domain.rfind("http://", 0) == 0) domain = domain.substr(7);
  if (domain.rfind("https://", 0) == 0) domain = domain.substr(8);
  return domain;
}

const char* BoolText(bool b) { return b ? "true" : "false"; }

// A yes/no prompt; on a read error prints "<readError> <err>" and fails.
Result<std::string> Ask(const Io& io, std::string_view question, std::string_view readError) {
  auto answer = Prompt(io.term, question);
  if (!answer) {
    io.term.Write(std::string(readError) + answer.error().message + "\n");
    return Fail(answer.error());
  }
  return *answer;
}

struct Choices {
  std::string domain;
  std::string email;
  workspace::ComposeConfig compose;
  bool confirmed = true;
};

Result<Choices> CollectChoices(const Io& io, const cli::Settings& s, bool nonInteractive,
                               const std::string& installDir) {
  Choices c;
  std::string domain = cli::GetString(s, "domain");
  if (domain.empty()) {
    if (nonInteractive) return Fail("domain name is required in non-interactive mode");
    auto answer = Ask(io, "Enter domain name or IP (without http or https): ", "Error reading domain: ");
    if (!answer) return Fail(answer.error());
    if (answer->empty()) return Fail("domain name is required");
    domain = *answer;
  }
  c.domain = NormalizeDomain(domain);
  VX_TRY(CheckSingleLineValue("domain name", c.domain));

  bool ssl = cli::GetBool(s, "ssl");
  bool minio = cli::GetBool(s, "minio");
  bool postgres = cli::GetBool(s, "postgres");
  bool metrics = cli::GetBool(s, "metrics");
  std::string email = cli::GetString(s, "lets_encrypt_email");

  if (nonInteractive) {
    c.compose = {ssl, ssl && cli::GetBool(s, "lets_encrypt"), minio, postgres, metrics};
    c.email = email;
    VX_TRY(CheckSingleLineValue("Let's Encrypt email", c.email));
    return c;
  }

  auto answer = Ask(io, "Do you want to enable SSL for https? (y/n): ", "Error reading SSL input: ");
  if (!answer) return Fail(answer.error());
  c.compose.Ssl = *answer == "y" ? true : ssl;

  c.compose.LetsEncrypt = false;
  if (c.compose.Ssl) {
    answer = Ask(io, "Do you want to use Let's Encrypt for SSL? (y/n): ", "Error reading Let's Encrypt input: ");
    if (!answer) return Fail(answer.error());
    if (*answer == "n") {
      WriteLine(io.term,
                "Let's Encrypt will not be used. Please checkout our documentation on how to setup your own SSL "
                "certificates (" +
                    release::DocsUrl() + "server-setup/#how-to-use-your-own-ssl-certificates).");
    } else {
      c.compose.LetsEncrypt = true;
    }
  }

  if (c.compose.Ssl && c.compose.LetsEncrypt && email.empty()) {
    answer = Ask(io, "Enter your email for Let's Encrypt (optional): ", "Error reading email input: ");
    if (!answer) return Fail(answer.error());
    if (answer->empty()) {
      WriteLine(io.term, "No email provided for Let's Encrypt.");
    } else {
      static const std::regex kEmail(R"(^[a-z0-9._%+\-]+@[a-z0-9.\-]+\.[a-z]{2,4}$)");
      if (!std::regex_match(*answer, kEmail)) {
        WriteLine(io.term, "Invalid email format.");
        return Fail("invalid email format");
      }
      io.term.Write("Email for Let's Encrypt: " + *answer + "\n");
      email = *answer;
    }
  }
  c.email = email;
  VX_TRY(CheckSingleLineValue("Let's Encrypt email", c.email));

  answer = Ask(io, "Do you want to install Minio (recommended)? (y/n): ", "Error reading Minio input: ");
  if (!answer) return Fail(answer.error());
  if (*answer == "n") {
    io.term.Write(
        "Minio will not be installed.\n Please make sure to setup all S3 environment variables in the generated .env "
        "file after finished install.\n");
    c.compose.Minio = false;
  } else {
    c.compose.Minio = minio;
  }

  answer = Ask(io, "Do you want to install Postgres (recommended)? (y/n): ", "Error reading Postgres input: ");
  if (!answer) return Fail(answer.error());
  if (*answer == "n") {
    io.term.Write(
        "Postgres will not be installed.\n Please make sure to setup all Postgres environment variables in the "
        "generated .env file after finished install.\n");
    c.compose.Postgres = false;
  } else {
    c.compose.Postgres = postgres;
  }

  answer = Ask(io, "Do you want to install the metrics stack (Grafana, Prometheus, Loki)? (y/n): ",
               "Error reading metrics input: ");
  if (!answer) return Fail(answer.error());
  c.compose.Metrics = *answer == "y" ? true : metrics;

  WriteLine(io.term, "Installation directory: " + installDir);
  WriteLine(io.term, std::string("SSL: ") + BoolText(c.compose.Ssl));
  WriteLine(io.term, std::string("Let's Encrypt: ") + BoolText(c.compose.LetsEncrypt));
  WriteLine(io.term, "Domain: " + c.domain);
  WriteLine(io.term, std::string("Minio: ") + BoolText(c.compose.Minio));
  WriteLine(io.term, std::string("Postgres: ") + BoolText(c.compose.Postgres));
  WriteLine(io.term, std::string("Metrics: ") + BoolText(c.compose.Metrics));

  answer = Ask(io, "Do you want to continue with the installation? (y/n): ", "Error reading confirmation: ");
  if (!answer) return Fail(answer.error());
  if (*answer != "y") {
    WriteLine(io.term, "Installation aborted.");
    c.confirmed = false;
  }
  return c;
}

// Steps from the download on; the temporary directory exists throughout.
Status FillInstallDir(const Io& io, const std::string& installDir, const std::string& tmpDir, const Choices& c) {
  // An interrupt turns whatever failed into the one error "interrupted".
  auto step = [&io](std::string_view label, Status st) -> Status {
    if (Interrupted()) return Fail("interrupted");
    if (!st) return FailWithLabel(io, label, st.error());
    return Ok();
  };

  auto info = release::DownloadLatestRelease(io, tmpDir);
  if (Interrupted()) return Fail("interrupted");
  if (!info) return FailWithLabel(io, "Error downloading latest release:", info.error());

  workspace::Config config;
  config.composeConfig = c.compose;
  config.versionInfo = *info;

  WriteLine(io.term, "Creating config file...");
  VX_TRY(step("Error creating config file:", workspace::CreateConfigFile(installDir, config)));
  VX_TRY(step("Error installing Docker image:", docker::InstallDockerImage(io, tmpDir, info->BackendVersion)));
  VX_TRY(step("Error copying configuration files:", workspace::PrepareConfigDirectory(io, tmpDir, installDir, {})));
  WriteLine(io.term, "Creating docker-compose file...");
  VX_TRY(step("Error creating compose file:", docker::CreateComposeFile(io, installDir, tmpDir, c.compose)));
  WriteLine(io.term, "Creating environment file...");
  VX_TRY(step("Error creating environment file:",
              workspace::CreateEnvironment(installDir, tmpDir, c.domain, c.email, c.compose)));
  WriteLine(io.term, "Generating data directories...");
  VX_TRY(step("Error generating data directories:", workspace::GenerateDataDir(installDir, c.compose)));
  if (c.compose.Ssl && !c.compose.LetsEncrypt) {
    VX_TRY(step("Error copying Traefik dynamic config:", workspace::CopyTraefikCertConfig(installDir)));
  }
  WriteLine(io.term, "Generating client update directory...");
  auto updates = release::GetClientUpdateDir(installDir);
  if (Interrupted()) return Fail("interrupted");
  if (!updates) return FailWithLabel(io, "Error getting client updates directory:", updates.error());
  VX_TRY(step("Error creating client updates directory:", release::UpdateClientUpdateDir(*updates, tmpDir)));
  if (Interrupted()) return Fail("interrupted");
  return Ok();
}

Status installFlow(const Io& io, const cli::Settings& settings) {
  WriteLine(io.term, "Installing Vexlo self-host stack...");
  bool nonInteractive = cli::GetBool(settings, "non-interactive");
  auto installDir = cli::ValidateDefault(io, nonInteractive, cli::GetString(settings, "install_dir"));
  if (!installDir) return Fail(installDir.error());

  auto choices = CollectChoices(io, settings, nonInteractive, *installDir);
  if (!choices) return Fail(choices.error());
  if (!choices->confirmed) return Ok();

  auto prepared = workspace::CheckAndPrepareInstallDir(*installDir, workspace::CheckEmpty::Yes);
  if (!prepared) return FailWithLabel(io, "Error preparing install directory:", prepared.error());

  // From here on an interrupt ends the flow like a failure, so the temporary
  // directory is always removed.
  auto tmp = TempDirectory::Create(io, *installDir);
  if (!tmp) return FailWithLabel(io, "Error creating temporary directory:", tmp.error());

  VX_TRY(FillInstallDir(io, *installDir, tmp->path(), *choices));

  WriteLine(io.term, "Installation complete.");
  WriteLine(io.term, "Please checkout our documentation for further configurations before you start the stack.");
  WriteLine(io.term, release::DocsUrl());
  return Ok();
}

}  // namespace

// An interrupt (SIGINT, SIGTERM, SIGHUP) ends the flow like any failure, with the
// error "interrupted"; the temporary directory is gone by then.
Status install(const Io& io, const cli::Settings& settings) {
  InterruptScope interrupts;
  auto result = installFlow(io, settings);
  if (!result && Interrupted()) return Fail("interrupted");
  return result;
}

}  // namespace vexlo::commands
