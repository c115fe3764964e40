// The plain records the subsystems pass between them: releases of the stack and of
// this tool, the deployment's component choices and the deployment record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexlo {

// One release of the stack (JSON keys: pgk, client, backend, config, changelog, hash).
struct VersionInfo {
  std::string PackageVersion;
  std::string ClientVersion;
  std::string BackendVersion;
  std::string ConfigVersion;
  std::string Changelog;
  std::string Hash;
  bool operator==(const VersionInfo&) const = default;
};

// The release index: releases oldest first; the last is the latest.
struct VersionInfoArray {
  std::vector<VersionInfo> Entries;
};

// One release of this tool (JSON keys: version, changelog).
struct CliVersionInfo {
  std::string Version;
  std::string Changelog;
};

struct CliVersionInfoArray {
  std::vector<CliVersionInfo> Entries;
};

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

// The deployment record kept in config.json (JSON keys: compose_config,
// version_info). Either part may be missing (or null) in a record read from disk;
// such a record cannot drive an update.
struct Config {
  std::optional<ComposeConfig> composeConfig;
  std::optional<VersionInfo> versionInfo;
};

}  // namespace vexlo
