// The deployment record config.json: the component choices made at installation
// and the release that is installed.
#pragma once

#include <string>
#include <string_view>

#include "model/records.hpp"
#include "platform/error.hpp"

namespace vexlo::workspace {

// Compact JSON: {"compose_config":{"ssl":..,"lets_encrypt":..,"minio":..,
// "postgres":..,"metrics":..},"version_info":{...}} without a trailing newline; an
// empty part is written as null.
std::string EncodeConfig(const Config& config);

// Reads a record; unknown keys are ignored, a missing or null part stays empty,
// a value of the wrong type rejects the whole text.
[[nodiscard]] Result<Config> DecodeConfig(std::string_view text);

// Replaces config.json in installDir atomically (0644 when new; an existing file
// keeps its permission).
[[nodiscard]] Status CreateConfigFile(const std::string& installDir, const Config& config);

// Reads config.json from installDir. A missing file gives the file system's error.
[[nodiscard]] Result<Config> GetConfigFromFile(const std::string& installDir);

}  // namespace vexlo::workspace
