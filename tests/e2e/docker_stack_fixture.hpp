// An install directory with a compose file for the stack commands' end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace vexlo::e2e {

inline const std::string kComposeMarkerLine = "# DO NOT MODIFY THIS FILE MANUALLY\n";

class StackTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    installDir_ = std::filesystem::weakly_canonical(scratch_ + "/stack").string();
    workCanon_ = std::filesystem::weakly_canonical(workDir_).string();
    std::filesystem::create_directories(installDir_);
  }

  void WriteComposeFile(const std::string& content = kComposeMarkerLine + "name: vx_stack\n") {
    WriteText(installDir_ + "/docker-compose.yaml", content);
  }

  // Calls that name files with -f: the stack operations, not the probes.
  std::vector<DockerCall> ComposeRuns() {
    std::vector<DockerCall> runs;
    for (auto& call : DockerCalls()) {
      for (const auto& arg : call.args) {
        if (arg == "-f") {
          runs.push_back(call);
          break;
        }
      }
    }
    return runs;
  }

  // The calls made straight to docker about the backend container.
  std::vector<DockerCall> BackendCalls() {
    std::vector<DockerCall> calls;
    for (auto& call : DockerCalls()) {
      if (call.prog == "docker" && !call.args.empty() &&
          (call.args[0] == "ps" || call.args[0] == "stop" || call.args[0] == "rm")) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  std::vector<std::string> ComposeArgs(const std::vector<std::string>& tail) {
    std::vector<std::string> args = {"compose", "-f", installDir_ + "/docker-compose.yaml"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  }

  std::string installDir_;
  std::string workCanon_;
};

}  // namespace vexlo::e2e
