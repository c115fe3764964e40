// Where the release bucket is and how packages open.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vexlo::release {

// The release base URL without a trailing slash: VX_RELEASE_BASE_URL when set
// (https:// anywhere, http:// only to a loopback host), else the built-in one.
[[nodiscard]] Result<std::string> ReleaseBaseUrl();

// The variable that overrides the release packages' password. Children of the tool
// never see it.
inline constexpr std::string_view kZipPasswordVariable = "VX_ZIP_PASSWORD";

// The release packages' password: VX_ZIP_PASSWORD when set, else the built-in one.
// Never printed; callers wipe their copy once used (SecretText).
std::string ZipPassword();

// The self-hosting documentation link (ends with "/").
std::string DocsUrl();

}  // namespace vexlo::release
