// Helpers shared by the docker subsystem's unit tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "support/scratch_dir.hpp"

namespace vexlo::docker::testing {

using TempDir = vexlo::testing::ScratchDir;

// Changes the current directory for the scope.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

inline ProcessResult Exited(std::string out = "") {
  ProcessResult r;
  r.out = std::move(out);
  return r;
}

inline ProcessResult Failed(std::string status, std::string out = "") {
  ProcessResult r;
  r.out = std::move(out);
  r.status = Fail(std::move(status));
  return r;
}

// The probe that chooses between the plugin and the standalone compose command.
inline bool IsComposeProbe(const ProcessSpec& child) {
  return child.argv == std::vector<std::string>{"sh", "-c", "docker compose version"} &&
         child.stdoutTo == StdoutTo::Capture && child.stderrTo == StderrTo::ChildStdout;
}

inline const char* kPluginProbeOutput = "Docker Compose version v2.24.6\n";

}  // namespace vexlo::docker::testing
