// The services of an install directory's stack and the state of their containers, as
// Docker Compose reports them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::docker {

// One container of the stack.
struct ServiceContainer {
  std::string service;  // the compose service it belongs to
  std::string name;     // the container's name
  std::string state;    // running, exited, created, restarting, paused, dead
  std::string health;   // healthy, unhealthy, starting; empty without a health check
  int exitCode = 0;
  std::string status;  // Docker's own words, "Up 2 hours (healthy)"
  bool operator==(const ServiceContainer&) const = default;
};

// The services the stack's files define (`config --services` over the files of
// ComposeFileArgs, run inside the install directory), in byte-wise order.
[[nodiscard]] Result<std::vector<std::string>> ListComposeServices(const Io& io, const std::string& installDir);

// The stack's containers, stopped ones included (`ps --all --format json`, run the
// same way).
[[nodiscard]] Result<std::vector<ServiceContainer>> ListServiceContainers(const Io& io, const std::string& installDir);

// Reads the output of `ps --format json`: one JSON array (Docker Compose before 2.21)
// or one JSON object per line (later ones). Keys: Service, Name, State, Health,
// ExitCode, Status; missing ones stay empty.
[[nodiscard]] Result<std::vector<ServiceContainer>> ParseComposePs(std::string_view text);

}  // namespace vexlo::docker
