/*
 * Runs Docker Compose against an install directory's stack and turns what it prints into service
 * names or container records. queryStack builds every command the same way: the compose command,
 * then the -f arguments from ComposeFileArgs, then the verb. It runs that command inside the
 * install directory, captures standard error for the failure message, and returns standard output.
 * ListComposeServices and ListServiceContainers each make one such call. ParseComposePs reads
 * either output form and rejects the whole text at the first bad entry.
 */
#include "docker/services.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "docker/compose.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"

namespace vexlo::docker {
namespace {

// Runs Docker Compose over the stack's files inside the install directory (where it
// finds .env) and returns what it printed.
Result<std::string> queryStack(const Io& io, const std::string& installDir, const std::vector<std::string>& verb) {
  // The same absolute directory feeds both the -f file paths and the working directory, so the two
  // always agree.
  const std::string dir = AbsolutePath(installDir);
  std::vector<std::string> argv = getDockerComposeCommand(io);
  for (auto& arg : ComposeFileArgs(dir)) argv.push_back(std::move(arg));
  argv.insert(argv.end(), verb.begin(), verb.end());
  // Standard error is captured so that FailureWithStderr can add it to the message, for example
  // "exit status 1: Cannot connect to the Docker daemon".
  ProcessSpec request = CaptureSpec(std::move(argv), StderrTo::Capture);
  request.workDir = dir;
  auto result = io.proc.Run(request);
  if (!result.status) return Fail(FailureWithStderr(result));
  return std::move(result.out);
}

// Each key goes through ReadJsonString, so a value of the wrong type, such as "Service":1, fails
// the whole parse, and unknown keys are ignored.
Result<ServiceContainer> readContainer(const nlohmann::json& item) {
  if (!item.is_object()) return Fail("invalid JSON: a container must be an object");
  ServiceContainer c;
  VX_TRY(ReadJsonString(item, "Service", c.service));
  VX_TRY(ReadJsonString(item, "Name", c.name));
  VX_TRY(ReadJsonString(item, "State", c.state));
  VX_TRY(ReadJsonString(item, "Health", c.health));
  VX_TRY(ReadJsonString(item, "Status", c.status));
  // An absent or null ExitCode leaves the default 0; a quoted "1" is refused rather than
  // converted.
  if (const nlohmann::json* code = FindJsonKey(item, "ExitCode"); code != nullptr && !code->is_null()) {
    if (!code->is_number_integer()) return Fail("invalid JSON: \"ExitCode\" must be a whole number");
    c.exitCode = code->get<int>();
  }
  return c;
}

}  // namespace

// Blank lines are dropped and names deduplicated, so "traefik\nkeycloak\n\ntraefik\n" yields
// keycloak, traefik.
Result<std::vector<std::string>> ListComposeServices(const Io& io, const std::string& installDir) {
  VX_ASSIGN_OR_RETURN(auto out, queryStack(io, installDir, {"config", "--services"}));
  std::vector<std::string> names;
  for (const auto& line : Split(out, '\n')) {
    std::string name = TrimSpace(line);
    if (!name.empty()) names.push_back(std::move(name));
  }
  // Sorting must come first because std::unique removes only adjacent duplicates.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::vector<ServiceContainer>> ListServiceContainers(const Io& io, const std::string& installDir) {
  VX_ASSIGN_OR_RETURN(auto out, queryStack(io, installDir, {"ps", "--all", "--format", "json"}));
  return ParseComposePs(out);
}

Result<std::vector<ServiceContainer>> ParseComposePs(std::string_view text) {
  std::vector<ServiceContainer> containers;
  const std::string trimmed = TrimSpace(text);
  // The first non-space character picks the form. "[]" yields no containers, and "[1]" fails in
  // readContainer because its element is not an object.
  if (trimmed.starts_with("[")) {
    VX_ASSIGN_OR_RETURN(auto doc, ParseJsonText(trimmed));
    for (const auto& item : doc) {
      VX_ASSIGN_OR_RETURN(auto c, readContainer(item));
      containers.push_back(std::move(c));
    }
    return containers;
  }
  // In the line form each line is parsed on its own, so an object spread over several lines fails.
  // Empty text yields an empty list.
  for (const auto& line : Split(trimmed, '\n')) {
    if (TrimSpace(line).empty()) continue;
    VX_ASSIGN_OR_RETURN(auto doc, ParseJsonText(line));
    VX_ASSIGN_OR_RETURN(auto c, readContainer(doc));
    containers.push_back(std::move(c));
  }
  return containers;
}

}  // namespace vexlo::docker
