/*
 * Drives the backend image and the fixed container vx_backend through the docker program. It loads
 * a release's image archive, checks whether the container runs, stops and removes it, and finds
 * the vx_backend service's image in compose text. Stop and remove share runContainerOperation and
 * differ only in verb and printed lines. Loading and the checks capture docker's output instead of
 * passing it through.
 */
#include "docker/backend.hpp"

#include <string_view>

#include "platform/files.hpp"
#include "platform/strings.hpp"
#include "platform/terminal.hpp"

namespace vexlo::docker {
namespace {

constexpr std::string_view kContainer = "vx_backend";

// Texts for one container verb: the line printed first, the docker subcommand, the error prefix
// and the line printed after success.
struct ContainerOperation {
  std::string_view firstLine;
  std::string_view verb;
  std::string_view failure;
  std::string_view successLine;
};

Status runContainerOperation(const Io& io, const ContainerOperation& op) {
  WriteLine(io.term, op.firstLine);
  // docker's output reaches the terminal as it comes; on failure the error is wrapped with
  // op.failure and the tail of standard error.
  auto result = io.proc.Run(InteractiveSpec({"docker", std::string(op.verb), std::string(kContainer)}));
  if (!result.status) return FailWrap(FailureWithStderr(result), op.failure);
  WriteLine(io.term, op.successLine);
  return Ok();
}

std::string imageArchivePath(const std::string& packageDir, const std::string& backendVersion) {
  return JoinPath(packageDir, "images", "vx-self-hosted_" + backendVersion + ".tar");
}

}  // namespace

Status InstallDockerImage(const Io& io, const std::string& tmpDir, const std::string& backendVersion) {
  std::string archive = imageArchivePath(tmpDir, backendVersion);
  WriteLine(io.term, "Loading Docker image ...");
  // Standard error is merged into the captured output, so a failure message carries everything
  // docker printed.
  auto result = io.proc.Run(CaptureSpec({"docker", "load", "-i", archive}, StderrTo::ChildStdout));
  if (!result.status) {
    return Fail("error loading Docker image: " + result.status.error().message + ", output: " + result.out);
  }
  return Ok();
}

Result<bool> IsVxBackendContainerRunning(const Io& io) {
  auto result = io.proc.Run(
      CaptureSpec({"docker", "ps", "--filter", "name=vx_backend", "--format", "{{.Names}}"}, StderrTo::Capture));
  if (!result.status) {
    return FailWrap(FailureWithStderr(result), "failed to check if vx_backend container is running");
  }
  return !result.out.empty();
}

Status StopVxBackendContainer(const Io& io) {
  return runContainerOperation(io, {"Stopping vx_backend container...", "stop", "failed to stop vx_backend container",
                                    "vx_backend container stopped successfully"});
}

Status RemoveVxBackendContainer(const Io& io) {
  return runContainerOperation(io, {"Removing vx_backend container...", "rm", "failed to remove vx_backend container",
                                    "vx_backend container removed successfully"});
}

// e.g. "  vx_backend:" sets indent to 2, and a following "    image: vx:1.2" returns "vx:1.2". A
// line indented 2 or less first ends the search with an empty result, and blank lines are skipped.
std::string BackendImage(std::string_view composeText) {
  // The service's key line, then its "image:" line before the next key at that depth.
  size_t indent = std::string_view::npos;
  for (const auto& raw : Split(composeText, '\n')) {
    std::string_view line = raw;
    size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos) continue;
    std::string_view text = line.substr(lead);
    if (indent == std::string_view::npos) {
      if (text == "vx_backend:") indent = lead;
      continue;
    }
    if (lead <= indent) return {};
    if (text.rfind("image:", 0) == 0) return TrimSpace(text.substr(6));
  }
  return {};
}

Result<bool> IsImagePresent(const Io& io, const std::string& image) {
  auto result = io.proc.Run(CaptureSpec({"docker", "image", "inspect", "--format", "{{.Id}}", image}));
  // Any failed run counts as absent, including docker itself not starting, so this never returns
  // an error.
  return static_cast<bool>(result.status);
}

}  // namespace vexlo::docker
