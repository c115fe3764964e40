// Where the release bucket is and how packages open.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace vexlo::release {

// The release base URL without a trailing slash: VX_RELEASE_BASE_URL when set
// (https:// anywhere, http:// only to a loopback host), else the built-in one.
[[nodiscard]] Result<std::string> ReleaseBaseUrl();

// The release packages' password: VX_ZIP_PASSWORD when set, else the built-in one.
// Never printed.
std::string ZipPassword();

// The self-hosting documentation link (ends with "/").
std::string DocsUrl();

}  // namespace vexlo::release
