// The JSON documents the commands print with --json. Their field names are part of
// the tool's interface (README, "JSON output").
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "model/records.hpp"
#include "release/release_index.hpp"

namespace vexlo::commands {

// {"package", "backend", "client", "config"}: a release's four versions.
nlohmann::ordered_json ReleaseJson(const VersionInfo& info);

// {"checked", "available", "latest", "changelog", "error"}: whether a newer release
// exists. Without a lookup (skipped, or failed with `error`) "checked" is false and the
// other fields are null but "error".
nlohmann::ordered_json UpdateJson(const std::optional<release::NewerRelease>& lookup,
                                  const std::optional<std::string>& error = std::nullopt);

}  // namespace vexlo::commands
