#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "docker/compose.hpp"
#include "release/bucket.hpp"

namespace vexlo::commands {

Status start(const Io& io, const cli::Settings& settings) {
  WriteLine(io.term, "Starting Vexlo self-host stack...");
  const bool nonInteractive = cli::GetBool(settings, "non-interactive");
  auto installDir = cli::ValidateDefault(io, nonInteractive, cli::GetString(settings, "install_dir"));
  if (!installDir) return Fail(installDir.error());

  if (auto valid = docker::IsComposeFileValid(*installDir); !valid)
    return FailWithLabel(io, "Install folder does not contain a valid compose file:", valid.error());

  if (!nonInteractive) {
    auto answer = Prompt(io.term, "Have you read the documentation: " + release::DocsUrl() +
                                      "\n to make sure all environment variables are setup correctly for your "
                                      "usecase? (y/n): ");
    if (!answer) {
      WriteLine(io.term, "Error reading documentation input: " + answer.error().message);
      return Fail(answer.error());
    }
    // The answer is advice only: the stack starts either way.
    if (*answer != "y") WriteLine(io.term, "Please check the documentation before starting");
  }

  return docker::StartDockerCompose(io, *installDir);
}

}  // namespace vexlo::commands
