#include "docker/environment_check.hpp"

#include "release/version.hpp"

namespace vexlo::docker {
namespace {

constexpr std::string_view kMinEngineVersion = "23.0.5";
constexpr std::string_view kMinComposeVersion = "2.18.0";
constexpr std::string_view kComposeVersionWords = "Docker Compose version ";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// First word of `text`, words being separated by runs of white space; empty when
// there is none.
std::string firstWord(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && isSpace(text[b])) ++b;
  size_t e = b;
  while (e < text.size() && !isSpace(text[e])) ++e;
  return std::string(text.substr(b, e - b));
}

// Whether `version` ranks at least `minimum` (a valid constant).
bool atLeast(const release::Version& version, std::string_view minimum) {
  auto min = release::ParseVersion(minimum);
  return min && release::CompareVersions(version, *min) >= 0;
}

}  // namespace

Status CheckDockerEnvironment(const Io& io) {
  VX_TRY(checkDockerInstallation(io));
  VX_TRY(checkDockerComposeInstallation(io));
  return Ok();
}

Status checkDockerInstallation(const Io& io) {
  ProcessSpec child;
  child.argv = {"docker", "version", "--format", "{{.Server.Version}}"};
  child.stdinMode = StdinMode::Empty;
  child.stdoutMode = OutputMode::Capture;
  child.stderrMode = OutputMode::Discard;
  auto result = io.proc.Run(child);
  if (!result.status) return FailWrap(result.status.error(), "cannot find docker");

  // The engine ends its answer with one line end.
  if (result.out.empty()) return Fail("failed to parse docker version: empty output");
  std::string text = result.out.substr(0, result.out.size() - 1);

  auto version = release::ParseVersion(text);
  if (!version) return FailWrap(version.error(), "failed to parse docker version '" + text + "'");
  if (!atLeast(*version, kMinEngineVersion)) {
    return Fail("docker version must be >= " + std::string(kMinEngineVersion) + ", found " + text);
  }
  return Ok();
}

Status checkDockerComposeInstallation(const Io& io) {
  if (checkDockerComposeVersion(io, "docker-compose --version")) return Ok();
  auto plugin = checkDockerComposeVersion(io, "docker compose version");
  if (plugin) return Ok();
  return FailWrap(plugin.error(), "cannot find a valid docker-compose installation");
}

Status checkDockerComposeVersion(const Io& io, const std::string& candidate) {
  ProcessSpec child;
  child.argv = {"sh", "-c", candidate};
  child.stdinMode = StdinMode::Empty;
  child.stdoutMode = OutputMode::Capture;
  child.stderrMode = OutputMode::Discard;
  auto result = io.proc.Run(child);
  if (!result.status) return FailWrap(result.status.error(), "cannot find " + candidate);

  auto at = result.out.find(kComposeVersionWords);
  if (at == std::string::npos) return Fail("unexpected " + candidate + " --version output format");
  std::string text = firstWord(std::string_view(result.out).substr(at + kComposeVersionWords.size()));
  if (text.empty()) {
    return Fail("failed to parse " + candidate + " version: no version after \"Docker Compose version\"");
  }

  auto version = release::ParseVersion(text);
  if (!version) return FailWrap(version.error(), "failed to parse " + candidate + " version '" + text + "'");
  if (!atLeast(*version, kMinComposeVersion)) {
    return Fail(candidate + " version must be >= " + std::string(kMinComposeVersion) + ", found " + text);
  }
  return Ok();
}

}  // namespace vexlo::docker
