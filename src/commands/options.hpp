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

struct CheckUpdateOptions {
  InstallDirOptions common;
  bool json = false;  // one JSON object instead of text, and nothing else
};

struct StatusOptions {
  InstallDirOptions common;
  bool json = false;         // one JSON object instead of text, and nothing else
  bool checkRelease = true;  // false: the release bucket is not asked for a newer release
};

}  // namespace vexlo::commands
