#include "release/bucket.hpp"

#include <cstdlib>

#include "build_config.hpp"

namespace vexlo::release {
namespace {

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) == 0) {
    // 127.0.0.0/8 written as four decimal parts
    int dots = 0;
    for (char c : host) {
      if (c == '.')
        ++dots;
      else if (c < '0' || c > '9')
        return false;
    }
    return dots == 3;
  }
  return false;
}

std::string hostOf(std::string_view rest) {
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

Result<std::string> ReleaseBaseUrl() {
  const char* env = std::getenv("VX_RELEASE_BASE_URL");
  std::string url = (env && *env) ? env : build::ReleaseBaseUrl;
  bool overridden = env && *env;
  std::string_view rest;
  bool ok = false;
  if (url.rfind("https://", 0) == 0) {
    rest = std::string_view(url).substr(8);
    ok = !hostOf(rest).empty();
  } else if (url.rfind("http://", 0) == 0) {
    rest = std::string_view(url).substr(7);
    ok = isLoopbackHost(hostOf(rest));
  }
  if (!ok) {
    if (overridden) {
      return Fail("invalid VX_RELEASE_BASE_URL \"" + url +
                  "\": must be an https:// address, or http:// to a loopback host");
    }
    return Fail("invalid release base URL \"" + url + "\"");
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string ZipPassword() {
  const char* env = std::getenv("VX_ZIP_PASSWORD");
  if (env && *env) return env;
  return build::ZipData;
}

std::string DocsUrl() { return build::DocsUrl; }

}  // namespace vexlo::release
