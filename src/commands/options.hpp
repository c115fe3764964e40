// What each command is told to do: typed records the command line fills.
#pragma once

#include <string>

#include "model/records.hpp"

namespace vexlo::commands {

// The options every command takes.
struct InstallDirOptions {
  std::string installDir;  // empty: asked for (or refused in non-interactive mode)
  bool nonInteractive = false;
};

struct InstallOptions {
  InstallDirOptions common;
  std::string domain;            // empty: asked for
  std::string letsEncryptEmail;  // empty: asked for when Let's Encrypt is used interactively
  // The component choices as given; LetsEncrypt counts only together with Ssl.
  ComposeConfig compose{.Ssl = false, .LetsEncrypt = true, .Minio = true, .Postgres = true, .Metrics = false};
};

}  // namespace vexlo::commands
