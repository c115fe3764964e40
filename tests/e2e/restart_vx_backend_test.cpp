// restart_vx_backend against a stand-in docker.
#include <gmock/gmock.h>

#include "e2e/docker_stack_fixture.hpp"

namespace vexlo::e2e {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// The exact argument list of the docker ps call that asks whether the backend container is
// running; comparing whole vectors means any extra, missing or reordered flag fails the test.
const Strings kBackendPs = {"ps", "--filter", "name=vx_backend", "--format", "{{.Names}}"};
// Expected output of the stop step: the tool's own announcement and result lines, with docker's
// stdout (the container name) echoed between them.
const std::string kStopped =
    "Stopping vx_backend container...\n"
    "vx_backend\n"
    "vx_backend container stopped successfully\n";
// Expected output of the removal step, built the same way; both strings are reused by the
// failing-step cases, so their order in the output is checked there too.
const std::string kRemoved =
    "Removing vx_backend container...\n"
    "vx_backend\n"
    "vx_backend container removed successfully\n";

// Writes the default compose file before every test, so each test starts with an install folder
// that passes the compose-file check unless the test removes the file.
class RestartVxBackendTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    WriteComposeFile();
  }
};

TEST_F(RestartVxBackendTest, RunningBackendIsStoppedRemovedAndRecreated) {
  WriteComposeFile();
  // An extra YAML file in the install folder must be passed to compose as a second -f, as the
  // check on the compose arguments below shows.
  WriteText(installDir_ + "/local.yaml", "services: {}\n");
  // backend_running makes the ps call report the container, which sends the tool down the stop,
  // remove and recreate path.
  SetDocker({{"backend_running", true}});
  auto r = Run({"restart_vx_backend", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so each step's announcement and docker's echoed output must
  // appear in exactly this order.
  EXPECT_EQ(r.out, "Restarting vx_backend container...\n" + kStopped + kRemoved +
                       "Starting Vexlo self-host stack...\n"
                       "compose up done\n"
                       "compose up progress\n"
                       "Vexlo self-host stack started successfully\n"
                       "vx_backend container restarted successfully\n");
  auto backend = BackendCalls();
  // Only the ps check, stop and rm go to docker directly; bringing the stack back is counted
  // separately under ComposeRuns.
  ASSERT_EQ(backend.size(), 3u);
  EXPECT_EQ(backend[0].args, kBackendPs);
  EXPECT_THAT(backend[1].args, ElementsAre("stop", "vx_backend"));
  EXPECT_THAT(backend[2].args, ElementsAre("rm", "vx_backend"));
  auto runs = ComposeRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, ComposeArgs({"-f", installDir_ + "/local.yaml", "up", "-d"}));
  // The compose run happens inside the install folder, while the ps check runs in the caller's own
  // directory.
  EXPECT_EQ(runs[0].cwd, installDir_);
  // The compose run comes after the removal.
  auto all = DockerCalls();
  // Only the compose up call ends in -d, so finding it last shows the stack was brought up after
  // stop and rm.
  EXPECT_EQ(all.back().args.back(), "-d");
}

// Without backend_running the ps call finds nothing, so the tool reports success after that single
// check and neither stops nor recreates anything.
TEST_F(RestartVxBackendTest, BackendNotRunningChangesNothing) {
  WriteComposeFile();
  auto r = Run({"restart_vx_backend", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Restarting vx_backend container...\nvx_backend container restarted successfully\n");
  auto calls = DockerCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, kBackendPs);
  // The check runs in the caller's canonical working directory, not in the install folder.
  EXPECT_EQ(calls[0].cwd, workCanon_);
}

// Without a compose file the stack could not come back up: the backend is left alone.
TEST_F(RestartVxBackendTest, MissingComposeFileFailsBeforeTheBackendIsTouched) {
  // Removes the file the fixture wrote; backend_running is set so that a running backend would
  // otherwise have been stopped.
  std::filesystem::remove(installDir_ + "/docker-compose.yaml");
  SetDocker({{"backend_running", true}});
  auto r = Run({"restart_vx_backend", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 1);
  // The same error text appears twice: once from the compose-file check and once wrapped in the
  // command's final failure line.
  const std::string error = "open " + installDir_ + "/docker-compose.yaml: no such file or directory";
  EXPECT_EQ(r.out, "Restarting vx_backend container...\nInstall folder does not contain a valid compose file: " +
                       error + "\nError restarting vx_backend: " + error + "\n");
  // Not even the ps check ran, so the compose file is validated before docker is called at all.
  EXPECT_TRUE(BackendCalls().empty());
  EXPECT_TRUE(ComposeRuns().empty());
}

TEST_F(RestartVxBackendTest, FailingSteps) {
  WriteComposeFile();
  struct Case {
    nlohmann::json docker;
    std::string out;
  };
  // Cases in order: ps fails, so nothing is stopped; stop fails and its stderr is echoed and
  // appended to the error; rm fails after a successful stop; compose up exits 4 and its output is
  // appended to the error.
  const std::vector<Case> cases = {
      {{{"fail", {{"ps", 1}}}},
       "Restarting vx_backend container...\n"
       "Error checking if vx_backend container is running: failed to check if vx_backend container is running: exit "
       "status 1\n"
       "Error restarting vx_backend: failed to check if vx_backend container is running: exit status 1\n"},
      {{{"backend_running", true},
        {"fail", {{"stop", 1}}},
        {"stdout", {{"stop", ""}}},
        {"stderr", {{"stop", "Error response from daemon: No such container: vx_backend\n"}}}},
       "Restarting vx_backend container...\n"
       "Stopping vx_backend container...\n"
       "Error response from daemon: No such container: vx_backend\n"
       "Error stopping vx_backend container: failed to stop vx_backend container: exit status 1: Error response from "
       "daemon: No such container: vx_backend\n"
       "Error restarting vx_backend: failed to stop vx_backend container: exit status 1: Error response from daemon: "
       "No such container: vx_backend\n"},
      {{{"backend_running", true}, {"fail", {{"rm", 1}}}},
       "Restarting vx_backend container...\n" + kStopped +
           "Removing vx_backend container...\n"
           "Error removing vx_backend container: failed to remove vx_backend container: exit status 1\n"
           "Error restarting vx_backend: failed to remove vx_backend container: exit status 1\n"},
      {{{"backend_running", true}, {"fail", {{"compose:up", 4}}}},
       "Restarting vx_backend container...\n" + kStopped + kRemoved +
           "Starting Vexlo self-host stack...\n"
           "compose up progress\n"
           "Error restarting vx_backend: failed to start docker-compose: exit status 4: compose up progress\n"},
  };
  for (const auto& c : cases) {
    // SetDocker merges keys and a null removes one, so this clears what the previous case set;
    // without it an earlier fail entry would still apply.
    SetDocker({{"fail", nullptr}, {"backend_running", nullptr}, {"stdout", nullptr}, {"stderr", nullptr}});
    SetDocker(c.docker);
    auto r = Run({"restart_vx_backend", "--install_dir", installDir_});
    EXPECT_EQ(r.code, 1) << c.docker.dump();
    EXPECT_EQ(r.out, c.out) << c.docker.dump();
  }
}

// With docker absent, the first ps call cannot start, and the exec error is reported as a failure
// of the running check.
TEST_F(RestartVxBackendTest, DockerProgramMissing) {
  SetDockerPresent(false);
  auto r = Run({"restart_vx_backend", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 1);
  const std::string error =
      "failed to check if vx_backend container is running: exec: \"docker\": executable file not found in $PATH";
  EXPECT_EQ(r.out, "Restarting vx_backend container...\nError checking if vx_backend container is running: " + error +
                       "\nError restarting vx_backend: " + error + "\n");
}

TEST_F(RestartVxBackendTest, InstallDirRequiredByDefaultPromptedOnRequest) {
  // Non-interactive is the default, so a missing install directory is an error rather than a
  // prompt.
  auto r = Run({"restart_vx_backend"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "Restarting vx_backend container...\n"
            "Error restarting vx_backend: install directory is required in non-interactive mode\n");
  // The failure comes before any docker call.
  EXPECT_TRUE(DockerCalls().empty());

  // The directory is read from input; the prompt has no line end, so the success line follows it
  // on the same line, and since the backend is not running only the ps check runs.
  auto prompted = Run({"restart_vx_backend", "--non-interactive=false"}, {}, installDir_ + "\n");
  EXPECT_EQ(prompted.code, 0);
  EXPECT_EQ(prompted.out,
            "Restarting vx_backend container...\n"
            "Enter install directory: vx_backend container restarted successfully\n");
}

}  // namespace
}  // namespace vexlo::e2e
