// Docker Compose for an install directory: the compose command, the check of the
// compose file and the stack operations (running?, up, stop, down).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::docker {

// The compose file inside an install directory and its first line.
inline constexpr std::string_view kComposeFileName = "docker-compose.yaml";
inline constexpr std::string_view kComposeMarker = "# DO NOT MODIFY THIS FILE MANUALLY";

// {"docker", "compose"} when "docker" is on PATH and `sh -c "docker compose version"`
// succeeds and prints "Docker Compose version" (either stream); else {"docker-compose"}.
// Probed afresh on every call.
std::vector<std::string> getDockerComposeCommand(const Io& io);

// "-f <dir>/docker-compose.yaml" and "-f <path>" for each other *.yaml entry of the
// (absolute) directory, in byte-wise order: the files of the stack.
std::vector<std::string> ComposeFileArgs(const std::string& dir);

// Empty when <installDir>/docker-compose.yaml begins with the marker line; otherwise the
// read error, "empty docker-compose file" or "invalid docker-compose file".
[[nodiscard]] Status IsComposeFileValid(const std::string& installDir);

// True when Docker Compose reports at least one running service of the stack; the
// failed run's error otherwise, with the last lines of its standard error.
[[nodiscard]] Result<bool> IsComposeStackRunning(const Io& io, const std::string& installDir);

// "up -d", "stop" and "down" on the stack, inside the install directory, with the
// compose file and the directory's other *.yaml files; Docker Compose's output
// passes through. Each prints its own progress and success lines; a failure carries
// the last lines Docker Compose wrote to standard error.
[[nodiscard]] Status StartDockerCompose(const Io& io, const std::string& installDir);
[[nodiscard]] Status StopDockerCompose(const Io& io, const std::string& installDir);
[[nodiscard]] Status RemoveDockerCompose(const Io& io, const std::string& installDir);

}  // namespace vexlo::docker
