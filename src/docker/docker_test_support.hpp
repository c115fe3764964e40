// Helpers shared by the docker subsystem's unit tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace vexlo::docker::testing {

// A scratch folder removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-docker-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
         child.stdoutMode == OutputMode::Capture && child.stderrMode == OutputMode::ToStdout;
}

inline const char* kPluginProbeOutput = "Docker Compose version v2.24.6\n";

}  // namespace vexlo::docker::testing
