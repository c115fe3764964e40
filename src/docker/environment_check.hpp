// The pre-flight check of the Docker host: an engine of at least 23.0.5 that answers,
// and Docker Compose of at least 2.18.0 in the form the stack commands will run (the
// plugin or the standalone program, as getDockerComposeCommand chooses).
#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::docker {

// The engine check, then the Docker Compose check; the first error unchanged.
[[nodiscard]] Status CheckDockerEnvironment(const Io& io);

// `docker version --format {{.Server.Version}}` and its version.
[[nodiscard]] Status checkDockerInstallation(const Io& io);

// "docker compose version" when getDockerComposeCommand chooses the plugin, else
// "docker-compose --version"; on failure "cannot find a valid docker-compose
// installation: <its error>".
[[nodiscard]] Status checkDockerComposeInstallation(const Io& io);

// Runs one candidate command line through sh and checks the version it prints; a
// failed run's error carries the last lines of its standard error.
[[nodiscard]] Status checkDockerComposeVersion(const Io& io, const std::string& candidate);

}  // namespace vexlo::docker
