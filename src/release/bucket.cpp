/*
 * Resolves release settings, each from an environment variable when it is set and non-empty, else
 * from a built-in value: a checked base URL, the package password and the docs link.
 */
#include "release/bucket.hpp"

#include <cstdlib>

#include "build_config.hpp"
#include "platform/http.hpp"
#include "platform/strings.hpp"

namespace vexlo::release {
Result<std::string> ReleaseBaseUrl() {
  const char* env = std::getenv("VX_RELEASE_BASE_URL");
  std::string url = (env && *env) ? env : build::ReleaseBaseUrl;
  bool overridden = env && *env;
  bool ok = false;
  // An https URL needs a host, http passes only when IsLoopbackHost accepts the host, and other
  // schemes fail.
  if (url.rfind("https://", 0) == 0)
    ok = !UrlHost(url).empty();
  else if (url.rfind("http://", 0) == 0)
    ok = IsLoopbackHost(UrlHost(url));
  if (!ok) {
    if (overridden) {
      // A value set in the environment is quoted through Excerpt; the built-in one is quoted
      // whole.
      return Fail("invalid VX_RELEASE_BASE_URL \"" + Excerpt(url) +
                  "\": must be an https:// address, or http:// to a loopback host");
    }
    return Fail("invalid release base URL \"" + url + "\"");
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string ZipPassword() {
  const char* env = std::getenv(std::string(kZipPasswordVariable).c_str());
  if (env && *env) return env;
  return build::ZipData;
}

std::string DocsUrl() { return build::DocsUrl; }

}  // namespace vexlo::release
