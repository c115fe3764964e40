// The process seam: runs one child at a time from an argument vector (no shell),
// with a working directory and a choice per stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vexlo {

enum class StdinMode {
  Empty,    // the child reads end of input at once
  Inherit,  // the tool's own standard input
};

enum class OutputMode {
  Capture,      // collected into ProcessResult::out / err
  Discard,      // thrown away
  PassThrough,  // written straight to the tool's standard output
  ToStdout,     // (stderr only) goes wherever stdout goes, in write order
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it holds a '/'
  std::string workDir;            // empty: the tool's own
  StdinMode stdinMode = StdinMode::Empty;
  OutputMode stdoutMode = OutputMode::Capture;
  OutputMode stderrMode = OutputMode::Discard;
};

// A child that talks to the administrator directly: the tool's standard input, and
// both its output streams straight to the tool's standard output.
inline ProcessSpec InteractiveSpec(std::vector<std::string> argv, std::string workDir = {}) {
  ProcessSpec child;
  child.argv = std::move(argv);
  child.workDir = std::move(workDir);
  child.stdinMode = StdinMode::Inherit;
  child.stdoutMode = OutputMode::PassThrough;
  child.stderrMode = OutputMode::PassThrough;
  return child;
}

struct ProcessResult {
  std::string out;  // captured standard output (and standard error with ToStdout)
  std::string err;  // captured standard error
  // Empty when the child ran and exited 0. Otherwise why it did not start
  // ("exec: \"docker\": executable file not found in $PATH") or how it ended
  // ("exit status 1", "signal: killed").
  Status status;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the child and waits for it without a time limit.
  virtual ProcessResult Run(const ProcessSpec& child) = 0;
  // Looks a program up on PATH; empty when not found.
  virtual std::optional<std::string> LookPath(const std::string& name) = 0;
};

// The real runner: fork and exec, the tool's environment inherited. It flushes
// `term` before each child starts, so the tool's earlier lines come first.
class Terminal;
// The process-wide runner, bound to the terminal of its first call.
ProcessRunner& SystemProcessRunner(Terminal& term);
// A runner of its own over `term` (tests).
std::unique_ptr<ProcessRunner> NewSystemProcessRunner(Terminal& term);

}  // namespace vexlo
