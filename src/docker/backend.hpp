// The backend's image and its container "vx_backend", driven through the docker program.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::docker {

// Loads <tmpDir>/images/vx-self-hosted_<backendVersion>.tar: prints "Loading Docker image ..." and runs `docker load -i
// <archive>`. On failure: "error loading Docker image: <why>, output: <everything docker printed>".
[[nodiscard]] Status InstallDockerImage(const Io& io, const std::string& tmpDir, const std::string& backendVersion);

// True when `docker ps` lists a running container matching "vx_backend" (the
// container is addressed by its name).
[[nodiscard]] Result<bool> IsVxBackendContainerRunning(const Io& io);

// `docker stop vx_backend` / `docker rm vx_backend`, docker's output passed through,
// with their own progress and success lines.
[[nodiscard]] Status StopVxBackendContainer(const Io& io);
[[nodiscard]] Status RemoveVxBackendContainer(const Io& io);

// The image of the vx_backend service in a compose file's text; empty when not found.
std::string BackendImage(std::string_view composeText);

// Whether `docker image inspect <image>` finds the image.
[[nodiscard]] Result<bool> IsImagePresent(const Io& io, const std::string& image);

}  // namespace vexlo::docker
