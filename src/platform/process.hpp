// The process seam: runs one child at a time from an argument vector (no shell),
// with a working directory and a destination per output stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vexlo {

enum class StdinFrom {
  Empty,      // the child reads end of input at once
  ToolStdin,  // the tool's own standard input
};

enum class StdoutTo {
  Capture,     // collected into ProcessResult::out
  Discard,     // thrown away
  ToolStdout,  // straight to the tool's standard output
};

enum class StderrTo {
  Capture,      // collected into ProcessResult::err
  Discard,      // thrown away
  ToolStdout,   // straight to the tool's standard output
  ChildStdout,  // wherever the child's standard output goes, in write order with it
  // Through the tool to its standard output as it comes, the last 64 KiB kept in
  // ProcessResult::err for the failure message.
  ToolStdoutAndTail,
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it holds a '/'
  std::string workDir;            // empty: the tool's own
  StdinFrom stdinFrom = StdinFrom::Empty;
  StdoutTo stdoutTo = StdoutTo::Capture;
  StderrTo stderrTo = StderrTo::Discard;
};

// A child that talks to the administrator directly: the tool's standard input, and
// both its output streams to the tool's standard output (its standard error through
// the tool, which keeps the last of it for a failure message).
inline ProcessSpec InteractiveSpec(std::vector<std::string> argv, std::string workDir = {}) {
  ProcessSpec request;
  request.argv = std::move(argv);
  request.workDir = std::move(workDir);
  request.stdinFrom = StdinFrom::ToolStdin;
  request.stdoutTo = StdoutTo::ToolStdout;
  request.stderrTo = StderrTo::ToolStdoutAndTail;
  return request;
}

// A child whose standard output is collected; standard error goes as `stderrTo` says.
inline ProcessSpec CaptureSpec(std::vector<std::string> argv, StderrTo stderrTo = StderrTo::Discard) {
  ProcessSpec request;
  request.argv = std::move(argv);
  request.stderrTo = stderrTo;
  return request;
}

struct ProcessResult {
  std::string out;  // captured standard output (and standard error with ChildStdout)
  std::string err;  // captured standard error (its end with ToolStdoutAndTail)
  // Empty when the child ran and exited 0. Otherwise why it did not start
  // ("exec: \"docker\": executable file not found in $PATH") or how it ended
  // ("exit status 1", "signal: killed").
  Status status;
};

// The failed run's error followed by the last lines the child wrote to standard error
// (at most three, as a terminal would show them, control characters escaped, joined
// by "; "): "exit status 1: Cannot connect to the Docker daemon ...". The error alone
// when the child wrote nothing there or was not captured.
Error FailureWithStderr(const ProcessResult& result);

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the child and waits for it without a time limit.
  virtual ProcessResult Run(const ProcessSpec& child) = 0;
  // Looks a program up on PATH; empty when not found.
  virtual std::optional<std::string> LookPath(const std::string& name) = 0;
};

// The real runner: fork and exec, the tool's environment inherited except for the
// variables named in `withheld` (the tool's own secrets). It flushes `term` before
// each child starts, so the tool's earlier lines come first.
class Terminal;
std::unique_ptr<ProcessRunner> NewSystemProcessRunner(Terminal& term, std::vector<std::string> withheld = {});

}  // namespace vexlo
