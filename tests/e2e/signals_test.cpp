// Writes that fail because of how the tool was started (output piped into a reader
// that stops early, a file size limit) end install and update like any other
// failure: exit code 1, the temporary folder removed, and nothing in the way of the
// next run.
#include <gmock/gmock.h>

#include <filesystem>
#include <random>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::vector<std::string> tempFolders(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind("vx_tmp", 0) == 0) found.push_back(e.path().filename().string());
  return found;
}

std::string incompressible(size_t size) {
  std::mt19937 gen(5);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

class WriteSignalTest : public E2eTest {
 protected:
  std::string dir() const { return scratch_ + "/stack"; }

  // Runs the tool through bash: `shell` is the command line, with "$0" the tool and
  // "$@" the arguments.
  CliRun RunShell(const std::string& shell, const std::vector<std::string>& args) {
    auto env = baseEnv_;
    env["VX_NON-INTERACTIVE"] = "true";
    std::vector<std::string> argv = {"/bin/bash", "-c", shell, VEXLO_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, env, workDir_, std::nullopt);
  }

  // A release whose package is larger than the file size limit below, sent slowly
  // enough that a reader of the output has long gone before it is in.
  void PublishLargeRelease(const std::string& pgk) {
    PublishRelease({.pgk = pgk, .extraFiles = {{"images/layers.bin", incompressible(512 * 1024)}}});
    SetRoute("/SelfHosted/vx-self-hosted/vx-self-hosted_" + pgk + ".zip", {{"drip", 0.01}});
  }
};

TEST_F(WriteSignalTest, FailedWritesEndTheRunCleanly) {
  const std::string pipeClosed = R"(set -o pipefail; "$0" "$@" | /usr/bin/head -n 1)";
  const std::string sizeLimited = R"(ulimit -f 256; exec "$0" "$@")";
  struct Case {
    const char* name;
    const char* command;
    std::string shell;
    std::string outPattern;  // the whole output, as a regular expression
  } cases[] = {
      {"update, output read by head", "update", pipeClosed, "Updating Vexlo self-host stack...\n"},
      {"update, file size limit", "update", sizeLimited,
       ".*\nError downloading latest release: error downloading file: write .*/vx_tmp[0-9]+/"
       "vx-self-hosted_2.0.0.zip: file too large\nError updating Vexlo self-host stack: .*file too large\n"},
      {"install, output read by head", "install", pipeClosed, "Installing Vexlo self-host stack...\n"},
      {"install, file size limit", "install", sizeLimited,
       ".*\nError downloading latest release: error downloading file: write .*/vx_tmp[0-9]+/"
       "vx-self-hosted_2.0.0.zip: file too large\nRestored .* to how it was before the install.\nError installing "
       "Vexlo self-host stack: .*file too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    const bool update = std::string(c.command) == "update";
    if (update) {
      PublishRelease({.pgk = "1.0.0"});
      auto installed = Run({"install", "--install_dir", dir(), "--domain", "vx"}, {{"VX_NON-INTERACTIVE", "true"}});
      ASSERT_EQ(installed.code, 0) << installed.out;
    }
    PublishLargeRelease("2.0.0");

    std::vector<std::string> args = {c.command, "--install_dir", dir()};
    if (!update) args.insert(args.end(), {"--domain", "vx"});

    auto r = RunShell(c.shell, args);

    EXPECT_EQ(r.code, 1) << r.out;  // not 141 (SIGPIPE) or 153 (SIGXFSZ)
    EXPECT_THAT(r.out, MatchesRegex(c.outPattern));
    EXPECT_THAT(tempFolders(dir()), ::testing::IsEmpty());
    if (update) {
      EXPECT_THAT(ReadText(dir() + "/config.json"), HasSubstr(R"("pgk":"1.0.0")"));
    }

    // The next run, as usual, goes through.
    ClearBucketRequests();
    SetRoute("/SelfHosted/vx-self-hosted/vx-self-hosted_2.0.0.zip", nlohmann::json::object());
    auto again = Run(args, {{"VX_NON-INTERACTIVE", "true"}});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_THAT(ReadText(dir() + "/config.json"), HasSubstr(R"("pgk":"2.0.0")"));
  }
}

}  // namespace
}  // namespace vexlo::e2e
