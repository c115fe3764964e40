#include "cli/run_sequence.hpp"

#include "docker/environment_check.hpp"
#include "release/release_index.hpp"

namespace vexlo::cli {
namespace {

// How to run without the tool update check, for its failure message.
std::string skipHint() {
  return "to run without this check: --" + OptionWithDefault(Opt::SkipUpdateCheck, "").name + " or " +
         EnvName(Opt::SkipUpdateCheck) + "=true";
}

}  // namespace

int RunSequence(const CommandDef& cmd, const Settings& settings, const Io& io) {
  auto finish = [&io](int code) {
    io.term.Flush();
    return code;
  };

  if (GetBool(settings, Opt::SkipUpdateCheck)) {
    WriteLine(io.term, "Skipping the check for a newer cli tool release.");
  } else {
    auto newer = release::CheckForCliToolUpdate(io);
    if (!newer) {
      WriteLine(io.term, "Error checking for cli tool update: " + newer.error().message + " (" + skipHint() + ")");
      return finish(1);
    }
    // The notice is printed; the command did not run, so this is no success.
    if (*newer) return finish(1);
  }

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
