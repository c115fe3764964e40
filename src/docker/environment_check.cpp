/*
 * Checks the Docker host: first the engine version, then the version of the compose program the
 * stack commands will run. Each check runs one captured child process, cuts the version text from
 * its stdout, parses it with ParseVersion and compares it with a minimum constant. A failure
 * returns at once with context added, so the compose check runs only after the engine passes.
 */
#include "docker/environment_check.hpp"

#include "docker/compose.hpp"
#include "model/version.hpp"
#include "platform/strings.hpp"

namespace vexlo::docker {
namespace {

constexpr std::string_view kMinEngineVersion = "23.0.5";
constexpr std::string_view kMinComposeVersion = "2.18.0";
constexpr std::string_view kComposeVersionWords = "Docker Compose version ";

// Whether `version` ranks at least `minimum` (a valid constant).
bool atLeast(const Version& version, std::string_view minimum) {
  // If the minimum itself fails to parse, the result is false, so every version would be rejected;
  // the constants must parse.
  auto min = ParseVersion(minimum);
  return min && CompareVersions(version, *min) >= 0;
}

}  // namespace

Status CheckDockerEnvironment(const Io& io) {
  // The engine goes first, and VX_TRY returns its error unchanged, so the compose probe never runs
  // after an engine failure.
  VX_TRY(checkDockerInstallation(io));
  VX_TRY(checkDockerComposeInstallation(io));
  return Ok();
}

Status checkDockerInstallation(const Io& io) {
  auto result = io.proc.Run(CaptureSpec({"docker", "version", "--format", "{{.Server.Version}}"}, StderrTo::Capture));
  // FailureWithStderr joins the child's stderr lines onto the status, for example "exit status 1:
  // Client: Docker Engine; Cannot connect...".
  if (!result.status) return FailWrap(FailureWithStderr(result), "cannot find docker");

  // The engine ends its answer with one line end.
  if (result.out.empty()) return Fail("failed to parse docker version: empty output");
  // Drops exactly one trailing byte. "24.0.7\r\n" leaves "24.0.7\r", which fails to parse, and
  // "\n" leaves "".
  std::string text = result.out.substr(0, result.out.size() - 1);

  auto version = ParseVersion(text);
  if (!version) return FailWrap(version.error(), "failed to parse docker version '" + text + "'");
  if (!atLeast(*version, kMinEngineVersion)) {
    return Fail("docker version must be >= " + std::string(kMinEngineVersion) + ", found " + text);
  }
  return Ok();
}

Status checkDockerComposeInstallation(const Io& io) {
  // The version that counts is that of the program the stack commands will run.
  const bool plugin = getDockerComposeCommand(io).size() == 2;
  auto checked = checkDockerComposeVersion(io, plugin ? "docker compose version" : "docker-compose --version");
  if (!checked) return FailWrap(checked.error(), "cannot find a valid docker-compose installation");
  return Ok();
}

Status checkDockerComposeVersion(const Io& io, const std::string& candidate) {
  auto result = io.proc.Run(CaptureSpec({"sh", "-c", candidate}, StderrTo::Capture));
  if (!result.status) return FailWrap(FailureWithStderr(result), "cannot find " + candidate);

  auto at = result.out.find(kComposeVersionWords);
  if (at == std::string::npos) return Fail("unexpected " + candidate + " --version output format");
  // Takes the first word after the phrase, skipping blanks. "version  2.19.1\tbuild" gives
  // "2.19.1", while blanks alone give "".
  std::string text = FirstWord(std::string_view(result.out).substr(at + kComposeVersionWords.size()));
  if (text.empty()) {
    return Fail("failed to parse " + candidate + " version: no version after \"Docker Compose version\"");
  }

  auto version = ParseVersion(text);
  if (!version) return FailWrap(version.error(), "failed to parse " + candidate + " version '" + text + "'");
  if (!atLeast(*version, kMinComposeVersion)) {
    return Fail(candidate + " version must be >= " + std::string(kMinComposeVersion) + ", found " + text);
  }
  return Ok();
}

}  // namespace vexlo::docker
