/*
 * Tests the backend functions against a fake process runner. Each case builds a fresh FakeIo whose
 * handler returns a canned Exited or Failed result. The tests then assert that exactly one docker
 * call was made, with its exact argv and stream routing, and what reached the fake terminal.
 */
#include "docker/backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/docker_support.hpp"
#include "support/fakes.hpp"

namespace vexlo::docker {
namespace {

using ::testing::ElementsAre;
using namespace vexlo::docker::testing;

// The cases show a trailing slash in the directory joined without doubling, and an empty version
// giving "vx-self-hosted_.tar".
TEST(InstallDockerImage, LoadsTheVersionedArchiveQuietly) {
  struct Case {
    std::string dir;
    std::string version;
    std::string archive;
  };
  for (const Case& c :
       {Case{"/tmp/pkg", "1.4.2", "/tmp/pkg/images/vx-self-hosted_1.4.2.tar"},
        Case{"/srv/vx/vx_tmp123/", "2.0.0-rc.1", "/srv/vx/vx_tmp123/images/vx-self-hosted_2.0.0-rc.1.tar"},
        Case{"/tmp/pkg", "", "/tmp/pkg/images/vx-self-hosted_.tar"}}) {
    vexlo::testing::FakeIo fake;
    // The output is ignored on success; any successful exit is enough.
    fake.proc.handler = [](const ProcessSpec&) { return Exited("Loaded image: vx-self-hosted:1.4.2\n"); };
    auto st = InstallDockerImage(fake.io(), c.dir, c.version);
    ASSERT_TRUE(st) << st.error().message;
    ASSERT_EQ(fake.proc.calls.size(), 1u);
    const ProcessSpec& load = fake.proc.calls[0];
    EXPECT_THAT(load.argv, ElementsAre("docker", "load", "-i", c.archive));
    EXPECT_EQ(load.workDir, "");
    // No stdin, and standard error merged into captured output, so only the progress line reaches
    // the terminal.
    EXPECT_EQ(load.stdinFrom, StdinFrom::Empty);
    EXPECT_EQ(load.stdoutTo, StdoutTo::Capture);
    EXPECT_EQ(load.stderrTo, StderrTo::ChildStdout);
    EXPECT_EQ(fake.term.output, "Loading Docker image ...\n");
  }
}

TEST(InstallDockerImage, FailureCarriesEverythingDockerPrinted) {
  vexlo::testing::FakeIo fake;
  fake.proc.handler = [](const ProcessSpec&) {
    // The second argument is the captured output, which the message appends after ", output: "
    // unchanged, trailing newline included.
    return Failed("exit status 1", "open /tmp/pkg/images/vx-self-hosted_9.tar: no such file or directory\n");
  };
  auto st = InstallDockerImage(fake.io(), "/tmp/pkg", "9");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "error loading Docker image: exit status 1, output: open /tmp/pkg/images/vx-self-hosted_9.tar: no such "
            "file or directory\n");
  EXPECT_EQ(fake.term.output, "Loading Docker image ...\n");
}

// Any non-empty output means running, even a longer name such as vx_backend_old. A failed run
// yields the fixed prefix followed by the run's status message.
TEST(IsVxBackendContainerRunning, AnyOutputMeansRunning) {
  struct Case {
    ProcessResult answer;
    std::optional<bool> running;  // nullopt: an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {Exited("vx_backend\n"), true, ""},
      {Exited("vx_backend_old\n"), true, ""},
      {Exited(""), false, ""},
      {Failed("exit status 1"), std::nullopt, "failed to check if vx_backend container is running: exit status 1"},
      {Failed("exec: \"docker\": executable file not found in $PATH"), std::nullopt,
       "failed to check if vx_backend container is running: exec: \"docker\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    vexlo::testing::FakeIo fake;
    fake.proc.handler = [&](const ProcessSpec&) { return c.answer; };
    auto running = IsVxBackendContainerRunning(fake.io());
    if (c.running) {
      ASSERT_TRUE(running) << running.error().message;
      EXPECT_EQ(*running, *c.running);
    } else {
      ASSERT_FALSE(running);
      EXPECT_EQ(running.error().message, c.error);
    }
    ASSERT_EQ(fake.proc.calls.size(), 1u);
    const ProcessSpec& ps = fake.proc.calls[0];
    EXPECT_THAT(ps.argv, ElementsAre("docker", "ps", "--filter", "name=vx_backend", "--format", "{{.Names}}"));
    EXPECT_EQ(ps.workDir, "");
    EXPECT_EQ(ps.stdinFrom, StdinFrom::Empty);
    EXPECT_EQ(ps.stdoutTo, StdoutTo::Capture);
    EXPECT_EQ(ps.stderrTo, StderrTo::Capture);
    // In capture mode, nothing is printed.
    EXPECT_EQ(fake.term.output, "");
  }
}

// Runs stop and rm through the same table, each once succeeding and once failing, to show they
// differ only in verb and texts.
TEST(BackendContainer, StopAndRemovePassDockerOutputThrough) {
  struct Op {
    Status (*run)(const Io&);
    std::string verb;
    std::string firstLine;
    std::string failure;
    std::string successLine;
  };
  const std::vector<Op> ops = {
      {StopVxBackendContainer, "stop", "Stopping vx_backend container...",
       "failed to stop vx_backend container: ", "vx_backend container stopped successfully"},
      {RemoveVxBackendContainer, "rm", "Removing vx_backend container...",
       "failed to remove vx_backend container: ", "vx_backend container removed successfully"},
  };
  for (const auto& op : ops) {
    for (bool fails : {false, true}) {
      vexlo::testing::FakeIo fake;
      // The handler writes to the fake terminal itself, imitating the pass-through runner, and
      // fills r.err for the error message to use.
      fake.proc.handler = [&](const ProcessSpec&) {
        // As the runner does: standard error shown as it comes, and its end kept.
        fake.term.output += fails ? "Error response from daemon: No such container: vx_backend\n" : "vx_backend\n";
        ProcessResult r = fails ? Failed("exit status 1") : Exited();
        if (fails) r.err = "Error response from daemon: No such container: vx_backend\n";
        return r;
      };
      auto st = op.run(fake.io());
      ASSERT_EQ(fake.proc.calls.size(), 1u);
      const ProcessSpec& run = fake.proc.calls[0];
      EXPECT_THAT(run.argv, ElementsAre("docker", op.verb, "vx_backend"));
      EXPECT_EQ(run.workDir, "");
      // Interactive calls use the tool's own stdin and stdout and keep the tail of standard error.
      EXPECT_EQ(run.stdinFrom, StdinFrom::ToolStdin);
      EXPECT_EQ(run.stdoutTo, StdoutTo::ToolStdout);
      EXPECT_EQ(run.stderrTo, StderrTo::ToolStdoutAndTail);
      if (fails) {
        ASSERT_FALSE(st);
        // The message drops the trailing newline of err, while the terminal output keeps it.
        EXPECT_EQ(st.error().message,
                  op.failure + "exit status 1: Error response from daemon: No such container: vx_backend");
        // After a failure, no success line is printed.
        EXPECT_EQ(fake.term.output, op.firstLine + "\nError response from daemon: No such container: vx_backend\n");
      } else {
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(fake.term.output, op.firstLine + "\nvx_backend\n" + op.successLine + "\n");
      }
    }
  }
}

}  // namespace
}  // namespace vexlo::docker
