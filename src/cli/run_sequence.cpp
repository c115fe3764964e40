#include "cli/run_sequence.hpp"

#include "docker/environment_check.hpp"
#include "release/release_index.hpp"

namespace vexlo::cli {

int RunSequence(const CommandDef& cmd, const Settings& settings, const Io& io) {
  auto finish = [&io](int code) {
    io.term.Flush();
    return code;
  };

  auto newer = release::CheckForCliToolUpdate(io);
  if (!newer) {
    WriteLine(io.term, "Error checking for cli tool update: " + newer.error().message);
    return finish(1);
  }
  if (*newer) return finish(0);

  if (cmd.dockerCheck == DockerCheck::Yes) {
    auto docker = docker::CheckDockerEnvironment(io);
    if (!docker) {
      WriteLine(io.term, "Error checking Docker environment: " + docker.error().message);
      return finish(1);
    }
  }

  auto result = cmd.flow(io, settings);
  if (!result) {
    WriteLine(io.term, cmd.errorPrefix + " " + result.error().message);
    return finish(1);
  }
  return finish(0);
}

}  // namespace vexlo::cli
