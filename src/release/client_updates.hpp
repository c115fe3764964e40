// The client update directory: where the backend serves the desktop client's
// update files from. Filled from a release package's client/ folder and pruned so
// that of each kind of update file only the three highest versions remain.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vexlo::release {

// The value of the first "VX_UPDATES_DATA_PATH=" line of a .env text, without a
// carriage return before the line feed; nullopt when there is no such line or its value
// is empty. A line longer than 64 KiB ends the reading, as if the text ended there.
std::optional<std::string> UpdatesPathFromEnv(std::string_view envText);

// The path named by the first "VX_UPDATES_DATA_PATH=" line of installDir/.env; a
// relative value is taken relative to installDir (and cleaned), an absolute one is
// used as written. The path must exist.
[[nodiscard]] Result<std::string> GetClientUpdateDir(const std::string& installDir);

// Copies tmpDir/client into updatesPath (a release without a client folder copies
// nothing; a failed copy is returned) and prunes updatesPath. Nothing in updatesPath
// is followed: a link where a file or folder is copied is replaced.
[[nodiscard]] Status UpdateClientUpdateDir(const std::string& updatesPath, const std::string& tmpDir);

// Removes the ".nupkg" and ".dmg" files whose version is not among the three
// highest of their kind, at every depth; links are not followed. A file's version
// is looked for only in its own name.
[[nodiscard]] Status cleanUpUpdatesDir(const std::string& updatesDir);

// The distinct versions (first "N.N.N" in each path), highest first, at most three.
std::vector<std::string> sortVersions(const std::vector<std::string>& files);

}  // namespace vexlo::release
