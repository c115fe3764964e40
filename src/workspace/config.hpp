// The deployment record kept in config.json.
#pragma once

#include <optional>

#include "release/version_info.hpp"

namespace vexlo::workspace {

// Component choices made at installation (JSON keys: ssl, lets_encrypt, minio,
// postgres, metrics).
struct ComposeConfig {
  bool Ssl = false;
  bool LetsEncrypt = false;
  bool Minio = false;
  bool Postgres = false;
  bool Metrics = false;
  bool operator==(const ComposeConfig&) const = default;
};

// JSON keys: compose_config, version_info. Either may be missing (or null) in a
// record read from disk; such a record cannot drive an update.
struct Config {
  std::optional<ComposeConfig> composeConfig;
  std::optional<release::VersionInfo> versionInfo;
};

}  // namespace vexlo::workspace
