// The release indexes of the bucket: fetching, reading and comparing versions.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/records.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::release {

// GET <base>/SelfHosted/vx-self-hosted/RELEASES and read it.
[[nodiscard]] Result<VersionInfoArray> DownloadReleasesFile(const Io& io);

// Reads a release index: unknown keys ignored, exact key first then any letter case,
// null or missing leaves a field empty, a value of the wrong type rejects the document.
[[nodiscard]] Result<VersionInfoArray> parseJSONToVersionInfoArray(std::string_view data);

struct NewerRelease {
  bool newer = false;
  VersionInfo latest;
};

// Whether the index's last entry ranks above the installed package version.
[[nodiscard]] Result<NewerRelease> HasNewerRelease(const Io& io, const std::string& currentVersion);

// Whether latestVersion ranks strictly above currentVersion.
[[nodiscard]] Result<bool> HasNewerVersion(const std::string& currentVersion, const std::string& latestVersion);

// The tool's own index: <base>/SelfHosted/vx-self-hosted-cli/RELEASES, fetched within 30
// seconds in all.
[[nodiscard]] Result<CliVersionInfoArray> DownloadCliReleasesFile(const Io& io);
[[nodiscard]] Result<CliVersionInfoArray> parseJSONToCliVersionInfoArray(std::string_view data);

struct NewerCliRelease {
  bool newer = false;
  CliVersionInfo latest;
};

[[nodiscard]] Result<NewerCliRelease> HasNewerCliRelease(const Io& io);

// True when a newer tool exists; then the notice has been printed.
[[nodiscard]] Result<bool> CheckForCliToolUpdate(const Io& io);

}  // namespace vexlo::release
