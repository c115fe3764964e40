// JSON reading and writing of VersionInfo, shared by the deployment record
// (config.json) and the release index. Reading and writing follow platform/json.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "model/records.hpp"
#include "platform/error.hpp"

namespace vexlo {

// `value` must be a JSON object; null is the caller's business (it fails here).
[[nodiscard]] Result<VersionInfo> VersionInfoFromJson(const nlohmann::json& value);

// {"pgk":...,"client":...,"backend":...,"config":...,"changelog":...,"hash":...}
std::string VersionInfoToJson(const VersionInfo& info);

}  // namespace vexlo
