/*
 * Starts an installed stack with docker compose after opening it, refusing an unfinished update.
 * Interactive runs first ask whether the documentation was read.
 */
#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/compose.hpp"
#include "release/bucket.hpp"

namespace vexlo::commands {

Status start(const Io& io, const InstallDirOptions& options) {
  VX_ASSIGN_OR_RETURN(auto stack, OpenInstalledStack(io, "Starting Vexlo self-host stack...", options,
                                                     "Install folder does not contain a valid compose file:",
                                                     UnfinishedUpdate::Refuse));
  const std::string& installDir = stack.dir;
  const Steps steps(io);

  // Non-interactive runs skip the question and start at once.
  if (!options.nonInteractive) {
    VX_ASSIGN_OR_RETURN(auto answer, Ask(io,
                                         "Have you read the documentation: " + release::DocsUrl() +
                                             "\n to make sure all environment variables are setup correctly for "
                                             "your usecase? (y/n): ",
                                         "Error reading documentation input:"));
    // The answer is advice only: the stack starts either way.
    if (answer != "y") WriteLine(io.term, "Please check the documentation before starting");
  }
  // The compose start's result is the command's result.
  return docker::StartDockerCompose(io, installDir);
}

}  // namespace vexlo::commands
