// Records of the release indexes.
#pragma once

#include <string>
#include <vector>

namespace vexlo::release {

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

}  // namespace vexlo::release
