#include "cli/run_sequence.hpp"

#include <nlohmann/json.hpp>

#include "docker/environment_check.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "release/release_index.hpp"

namespace vexlo::cli {
namespace {

// How to run without the tool update check, for its failure message.
std::string skipHint() {
  return "to run without this check: --" + OptionWithDefault(Opt::SkipUpdateCheck, "").name + " or " +
         EnvName(Opt::SkipUpdateCheck) + "=true";
}

// A boolean option the running command takes and that is set.
bool enabled(const Settings& settings, Opt id) { return settings.defaults.contains(id) && GetBool(settings, id); }

}  // namespace

int RunSequence(const CommandDef& cmd, const Settings& settings, const Io& io) {
  // With --json standard output holds one JSON object whatever happens: the
  // command's document, or {"error": "<what would have been printed>"}.
  const bool json = enabled(settings, Opt::Json);
  auto finish = [&io](int code) {
    io.term.Flush();
    return code;
  };
  auto failure = [&](const std::string& text) {
    if (json) {
      WriteLine(io.term, JsonDocumentText({{"error", text}}));
    } else {
      WriteLine(io.term, text);
    }
    return finish(1);
  };

  if (enabled(settings, Opt::SkipUpdateCheck)) {
    if (!json) WriteLine(io.term, "Skipping the check for a newer cli tool release.");
  } else {
    BufferTerminal notice;
    const Io checkIo{json ? static_cast<Terminal&>(notice) : io.term, io.proc, io.http};
    auto newer = release::CheckForCliToolUpdate(checkIo);
    if (!newer)
      return failure("Error checking for cli tool update: " + newer.error().message + " (" + skipHint() + ")");
    // The notice is printed; the command did not run, so this is no success.
    if (*newer) return json ? failure(TrimTrailingSpace(notice.output)) : finish(1);
  }

  if (cmd.dockerCheck == DockerCheck::Yes) {
    auto docker = docker::CheckDockerEnvironment(io);
    if (!docker) return failure("Error checking Docker environment: " + docker.error().message);
  }

  auto result = cmd.flow(io, settings);
  if (!result) return failure(cmd.errorPrefix + " " + result.error().message);
  return finish(*result);
}

}  // namespace vexlo::cli
