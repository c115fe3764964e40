/*
 * Runs Docker Compose against an install directory. Every stack operation goes through
 * runStackOperation. It makes the directory absolute, refuses a missing compose file, builds -f
 * options from ComposeFileArgs, puts the command from getDockerComposeCommand in front and runs it
 * interactively in that directory. IsComposeStackRunning instead captures output and names only
 * the compose file. IsComposeFileValid checks the file's first line for the marker.
 */
#include "docker/compose.hpp"

#include <algorithm>

#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "platform/terminal.hpp"

namespace vexlo::docker {
namespace {

// Names of the directory's entries (of any kind, dot-names included) ending in
// ".yaml", in byte-wise order. An unreadable directory has none.
std::vector<std::string> listYamlEntries(const std::string& dir) {
  std::vector<std::string> names;
  // A listing error becomes an empty list, so ComposeFileArgs then passes only the main compose
  // file.
  for (auto& name : ListDirSorted(dir).value_or(std::vector<std::string>{})) {
    if (std::string_view(name).ends_with(".yaml")) names.push_back(std::move(name));
  }
  return names;
}

struct StackOperation {
  std::string_view firstLine;
  std::vector<std::string> verb;
  std::string_view failure;
  std::string_view successLine;
};

Status runStackOperation(const Io& io, const std::string& installDir, const StackOperation& op) {
  WriteLine(io.term, op.firstLine);

  // File paths are anchored at the absolute install directory, so they name the
  // same files whether Docker Compose reads them from its working directory (the
  // install directory) or from ours.
  const std::string dir = AbsolutePath(installDir);
  const std::string composeFile = JoinPath(dir, kComposeFileName);
  // Only a file known to be missing is refused; if the stat itself fails, the run goes ahead.
  auto kind = StatKind(composeFile);
  if (kind && *kind == FileKind::Missing) {
    return Fail(std::string(kComposeFileName) + " does not exist in " + installDir);
  }

  std::vector<std::string> args = ComposeFileArgs(dir);
  // The -f options come before the subcommand, as Docker Compose requires for them to apply.
  args.insert(args.end(), op.verb.begin(), op.verb.end());

  std::vector<std::string> argv = getDockerComposeCommand(io);
  argv.insert(argv.end(), args.begin(), args.end());
  // dir becomes the child's working directory.
  auto result = io.proc.Run(InteractiveSpec(std::move(argv), dir));
  if (!result.status) return FailWrap(FailureWithStderr(result), op.failure);

  WriteLine(io.term, op.successLine);
  return Ok();
}

}  // namespace

std::vector<std::string> ComposeFileArgs(const std::string& dir) {
  const std::string composeFile = JoinPath(dir, kComposeFileName);
  std::vector<std::string> args = {"-f", composeFile};
  for (const auto& name : listYamlEntries(dir)) {
    std::string path = JoinPath(dir, name);
    // Skips the main file so it is not passed twice. e.g. dir "/srv/vx" holding
    // docker-compose.yaml and a.yaml gives "-f /srv/vx/docker-compose.yaml -f /srv/vx/a.yaml".
    if (path == composeFile) continue;
    args.push_back("-f");
    args.push_back(std::move(path));
  }
  return args;
}

std::vector<std::string> getDockerComposeCommand(const Io& io) {
  const std::vector<std::string> standalone = {"docker-compose"};
  // Each fallback lands on standalone docker-compose: no docker on PATH, a failed probe, or output
  // without the version text.
  if (!io.proc.LookPath("docker")) return standalone;
  auto result = io.proc.Run(CaptureSpec({"sh", "-c", "docker compose version"}, StderrTo::ChildStdout));
  if (!result.status) return standalone;
  if (result.out.find("Docker Compose version") == std::string::npos) return standalone;
  return {"docker", "compose"};
}

Status IsComposeFileValid(const std::string& installDir) {
  VX_ASSIGN_OR_RETURN(auto content, ReadFile(JoinPath(installDir, kComposeFileName)));
  // The content is read in full, but only the first line matters. Without a newline the whole
  // content is that line.
  if (content.empty()) return Fail("empty docker-compose file");
  std::string_view firstLine(content);
  firstLine = firstLine.substr(0, firstLine.find('\n'));
  // Only a prefix is compared, so a first line that is the marker followed by more text still
  // passes.
  if (firstLine.substr(0, kComposeMarker.size()) != kComposeMarker) return Fail("invalid docker-compose file");
  return Ok();
}

Result<bool> IsComposeStackRunning(const Io& io, const std::string& installDir) {
  std::vector<std::string> argv = getDockerComposeCommand(io);
  // Unlike the stack operations, only the main compose file is named, the path is not made
  // absolute and no working directory is set.
  const std::vector<std::string> args = {
      "-f", JoinPath(installDir, kComposeFileName), "ps", "--services", "--filter", "status=running"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = io.proc.Run(CaptureSpec(std::move(argv), StderrTo::Capture));
  if (!result.status) return Fail(FailureWithStderr(result));
  // Any printed service name means running.
  return !result.out.empty();
}

Status StartDockerCompose(const Io& io, const std::string& installDir) {
  return runStackOperation(io, installDir,
                           {"Starting Vexlo self-host stack...",
                            {"up", "-d"},
                            "failed to start docker-compose",
                            "Vexlo self-host stack started successfully"});
}

Status StopDockerCompose(const Io& io, const std::string& installDir) {
  return runStackOperation(io, installDir,
                           {"Stopping Vexlo self-host stack...",
                            {"stop"},
                            "failed to stop docker-compose",
                            "Vexlo self-host stack stopped successfully"});
}

Status RemoveDockerCompose(const Io& io, const std::string& installDir) {
  return runStackOperation(io, installDir,
                           {"Removing Vexlo self-host stack containers...",
                            {"down"},
                            "failed to remove docker-compose containers",
                            "Vexlo self-host stack containers removed successfully"});
}

}  // namespace vexlo::docker
