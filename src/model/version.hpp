// Version texts: [v]MAJOR[.MINOR[.PATCH]][-PRERELEASE][+BUILD], ordered by
// Semantic Versioning 2.0.0 precedence (build metadata ignored).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vexlo {

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::vector<std::string> preRelease;
  std::string build;
  std::string original;
};

// Refuses anything else with "Invalid Semantic Version"; a number beyond int64 with
// "Error parsing version segment: number out of range: \"<digits>\"" (long digits cut).
[[nodiscard]] Result<Version> ParseVersion(std::string_view text);

// Digit strings of any length compared as numbers (leading zeros ignored): <0, 0, >0.
int CompareNumeric(std::string_view a, std::string_view b);

// <0, 0, >0 by precedence.
int CompareVersions(const Version& a, const Version& b);

}  // namespace vexlo
