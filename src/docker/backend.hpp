// The backend's image and its container "vx_backend", driven through the docker program.
#pragma once

#include <string>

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

}  // namespace vexlo::docker
