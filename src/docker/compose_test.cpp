/*
 * Tests for the compose command helpers: the probe that picks the plugin or the standalone
 * program, the first-line marker check on docker-compose.yaml, the running-stack query, and the
 * start, stop and remove operations. A FakeIo records each ProcessSpec and the terminal output,
 * and handlers model the probe followed by the real call. The three stack operations share one
 * table, so each test body checks all of them with their own arguments and messages.
 */
#include "docker/compose.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/docker_support.hpp"
#include "support/fakes.hpp"

namespace vexlo::docker {
namespace {

using ::testing::ElementsAre;
using namespace vexlo::docker::testing;
using Strings = std::vector<std::string>;

// No line end here; the cases add "\n", "\r\n" or nothing themselves.
const std::string kMarker = "# DO NOT MODIFY THIS FILE MANUALLY";

// ---- compose command ----

TEST(ComposeCommand, StandaloneWithoutProbeWhenDockerIsMissing) {
  // With docker not on PATH, the standalone form is chosen without starting any child process.
  vexlo::testing::FakeIo fake;
  fake.proc.onPath.clear();
  EXPECT_EQ(getDockerComposeCommand(fake.io()), Strings{"docker-compose"});
  EXPECT_TRUE(fake.proc.calls.empty());
}

TEST(ComposeCommand, ProbeDecides) {
  struct Case {
    std::string name;
    std::string stdoutText;
    std::string stderrText;
    std::optional<std::string> status;  // set: the probe fails so
    Strings expected;
  };
  // The plugin is chosen only when the probe exits zero and its merged output contains "Docker
  // Compose version" with that exact case. "versionless" shows a plain substring match, and text
  // on stderr counts because the probe merges stderr into stdout.
  const std::vector<Case> cases = {
      {"text on stdout", "Docker Compose version v2.20.3\n", "", std::nullopt, {"docker", "compose"}},
      {"text on stderr only", "", "Docker Compose version 2.20.3\n", std::nullopt, {"docker", "compose"}},
      {"text inside other words", "x Docker Compose versionless", "", std::nullopt, {"docker", "compose"}},
      {"text but non-zero exit", "Docker Compose version v2.20.3\n", "", "exit status 1", {"docker-compose"}},
      {"other text", "docker: 'compose' is not a docker command.\n", "", std::nullopt, {"docker-compose"}},
      {"lower case", "docker compose version v2.20.3\n", "", std::nullopt, {"docker-compose"}},
      {"sh missing", "", "", "exec: \"sh\": executable file not found in $PATH", {"docker-compose"}},
  };
  for (const auto& c : cases) {
    vexlo::testing::FakeIo fake;
    // `c` is captured by reference and only used inside this loop iteration. Because the probe
    // asks for ChildStdout, stderr text ends up in `out`, which the "text on stderr only" case
    // depends on.
    fake.proc.handler = [&](const ProcessSpec& child) {
      // Model the runner: stderr lands in `out` only when merged into stdout.
      ProcessResult r;
      r.out = c.stdoutText;
      if (child.stderrTo == StderrTo::ChildStdout) r.out += c.stderrText;
      if (child.stderrTo == StderrTo::Capture) r.err = c.stderrText;
      if (c.status) r.status = Fail(*c.status);
      return r;
    };
    EXPECT_EQ(getDockerComposeCommand(fake.io()), c.expected) << c.name;
    ASSERT_EQ(fake.proc.calls.size(), 1u) << c.name;
    const ProcessSpec& probe = fake.proc.calls[0];
    EXPECT_THAT(probe.argv, ElementsAre("sh", "-c", "docker compose version")) << c.name;
    EXPECT_EQ(probe.workDir, "") << c.name;
    EXPECT_EQ(probe.stdinFrom, StdinFrom::Empty) << c.name;
    EXPECT_EQ(probe.stdoutTo, StdoutTo::Capture) << c.name;
    EXPECT_EQ(probe.stderrTo, StderrTo::ChildStdout) << c.name;
  }
}

// The choice is not cached: the second call probes again, gets a failure and falls back to the
// standalone form. `n` counts the handler calls.
TEST(ComposeCommand, ProbesOnEveryCall) {
  vexlo::testing::FakeIo fake;
  int n = 0;
  fake.proc.handler = [&](const ProcessSpec&) {
    return ++n == 1 ? Exited(kPluginProbeOutput) : Failed("exit status 1");
  };
  EXPECT_EQ(getDockerComposeCommand(fake.io()), (Strings{"docker", "compose"}));
  EXPECT_EQ(getDockerComposeCommand(fake.io()), Strings{"docker-compose"});
  EXPECT_EQ(fake.proc.calls.size(), 2u);
}

// ---- compose file check ----

TEST(IsComposeFileValid, JudgesOnlyTheFirstLine) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;  // empty: valid
  };
  // A file is valid when its first line starts with the marker byte for byte. A trailing "\r" or
  // extra words after the marker pass. A byte order mark, a leading blank, a blank first line,
  // lower case, or a marker split over two lines all fail. An empty file has its own message.
  const std::vector<Case> cases = {
      {"marker", kMarker + "\nname: vx_stack\n", ""},
      {"marker only, no line end", kMarker, ""},
      {"carriage return after marker", kMarker + "\r\nname: vx_stack\r\n", ""},
      {"more words after marker", kMarker + " -- generated\n", ""},
      {"empty", "", "empty docker-compose file"},
      {"byte order mark", "\xEF\xBB\xBF" + kMarker + "\n", "invalid docker-compose file"},
      {"blank first line", "\n" + kMarker + "\n", "invalid docker-compose file"},
      {"shorter line", "# DO NOT MODIFY THIS FILE\n", "invalid docker-compose file"},
      {"marker cut by line end", "# DO NOT MODIFY THIS FILE\nMANUALLY\n", "invalid docker-compose file"},
      {"leading blank", " " + kMarker + "\n", "invalid docker-compose file"},
      {"lower case", "# do not modify this file manually\n", "invalid docker-compose file"},
      {"foreign compose file", "services:\n  web:\n    image: nginx\n", "invalid docker-compose file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.path() + "/docker-compose.yaml", c.content, 0644));
    auto st = IsComposeFileValid(dir.path());
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
}

// Read errors pass through without a wrapper. A missing file fails at open. A directory at that
// path opens and then fails at read with "is a directory".
TEST(IsComposeFileValid, ReadErrorsComeUnchanged) {
  TempDir dir;
  auto missing = IsComposeFileValid(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + dir.path() + "/docker-compose.yaml: no such file or directory");

  ASSERT_TRUE(MakeDirAll(dir.path() + "/docker-compose.yaml", 0755));
  auto folder = IsComposeFileValid(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "read " + dir.path() + "/docker-compose.yaml: is a directory");
}

// ---- stack running? ----

TEST(IsComposeStackRunning, AnyOutputMeansRunning) {
  struct Case {
    std::string out;
    bool running;
  };
  // Any non-empty stdout counts as running, even a lone "\n"; only empty output means stopped.
  for (const Case& c : {Case{"vx_backend\nkeycloak\n", true}, Case{"\n", true}, Case{"", false}}) {
    vexlo::testing::FakeIo fake;
    fake.proc.handler = [&](const ProcessSpec& child) {
      return IsComposeProbe(child) ? Exited(kPluginProbeOutput) : Exited(c.out);
    };
    auto running = IsComposeStackRunning(fake.io(), "/srv/vx/");
    ASSERT_TRUE(running) << running.error().message;
    EXPECT_EQ(*running, c.running) << c.out;
    // The probe runs first, then ps. The compose file path is joined to "/srv/vx/" without
    // doubling the slash.
    ASSERT_EQ(fake.proc.calls.size(), 2u);
    const ProcessSpec& ps = fake.proc.calls[1];
    EXPECT_THAT(ps.argv, ElementsAre("docker", "compose", "-f", "/srv/vx/docker-compose.yaml", "ps", "--services",
                                     "--filter", "status=running"));
    EXPECT_EQ(ps.workDir, "");
    EXPECT_EQ(ps.stdinFrom, StdinFrom::Empty);
    EXPECT_EQ(ps.stdoutTo, StdoutTo::Capture);
    EXPECT_EQ(ps.stderrTo, StderrTo::Capture);
  }
}

// With onPath cleared there is no probe, so the one call is ps through the standalone program. Its
// failure message comes back unchanged, and "/srv/missing" gets the joining slash added.
TEST(IsComposeStackRunning, FailedRunReturnsItsErrorUnchanged) {
  vexlo::testing::FakeIo fake;
  fake.proc.onPath.clear();  // standalone, no probe
  fake.proc.handler = [](const ProcessSpec&) {
    return Failed("exec: \"docker-compose\": executable file not found in $PATH");
  };
  auto running = IsComposeStackRunning(fake.io(), "/srv/missing");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message, "exec: \"docker-compose\": executable file not found in $PATH");
  ASSERT_EQ(fake.proc.calls.size(), 1u);
  EXPECT_THAT(fake.proc.calls[0].argv, ElementsAre("docker-compose", "-f", "/srv/missing/docker-compose.yaml", "ps",
                                                   "--services", "--filter", "status=running"));
  EXPECT_EQ(fake.term.output, "");
}

// ---- start, stop, remove ----

struct StackOp {
  // Fields: the operation, the line it prints first, the compose arguments that follow the -f
  // list, the prefix put before a failed run's status, and the line printed after success.
  std::string name;
  Status (*run)(const Io&, const std::string&);
  std::string firstLine;
  Strings verb;
  std::string failure;
  std::string successLine;
};

// A function-local static, so the table is built once and shared by every test that loops over it.
const std::vector<StackOp>& stackOps() {
  static const std::vector<StackOp> ops = {
      {"start",
       StartDockerCompose,
       "Starting Vexlo self-host stack...",
       {"up", "-d"},
       "failed to start docker-compose: ",
       "Vexlo self-host stack started successfully"},
      {"stop",
       StopDockerCompose,
       "Stopping Vexlo self-host stack...",
       {"stop"},
       "failed to stop docker-compose: ",
       "Vexlo self-host stack stopped successfully"},
      {"remove",
       RemoveDockerCompose,
       "Removing Vexlo self-host stack containers...",
       {"down"},
       "failed to remove docker-compose containers: ",
       "Vexlo self-host stack containers removed successfully"},
  };
  return ops;
}

// An install directory with the compose file, extra files of several kinds and
// things that must not be passed.
void fillInstallDir(const std::string& dir) {
  // The compose file written here starts with the marker line.
  ASSERT_TRUE(WriteFile(dir + "/docker-compose.yaml", kMarker + "\n", 0644));
  // The expected argv shows which of these are passed: only names ending in ".yaml", hidden ones
  // and upper case included. c.yml, notes.txt, "yaml" and x.yaml.bak are left out.
  for (const char* name : {"b.yaml", "a.yaml", "c.yml", ".hidden.yaml", "B.yaml", "notes.txt", "yaml", "x.yaml.bak"}) {
    ASSERT_TRUE(WriteFile(dir + "/" + name, "", 0644));
  }
  // A directory named x.yaml is still passed as a file argument. The directory "data" is not
  // passed.
  ASSERT_TRUE(MakeDirAll(dir + "/x.yaml", 0755));
  ASSERT_TRUE(MakeDirAll(dir + "/data", 0755));
}

// Compose pass-through output, written where the real child would write it.
ProcessResult childSays(vexlo::testing::FakeIo& fake, ProcessResult r) {
  // Appends to the terminal while the handler runs, so the tests can check its order against the
  // first line and the success line.
  fake.term.output += "<child output>\n";
  return r;
}

TEST(StackOperations, RunWithComposeFileAndExtraYamlEntriesInsideInstallDir) {
  for (const auto& op : stackOps()) {
    TempDir dir;
    fillInstallDir(dir.path());
    vexlo::testing::FakeIo fake;
    fake.proc.handler = [&](const ProcessSpec& child) {
      return IsComposeProbe(child) ? Exited(kPluginProbeOutput) : childSays(fake, Exited());
    };
    auto st = op.run(fake.io(), dir.path());
    ASSERT_TRUE(st) << op.name << ": " << st.error().message;

    ASSERT_EQ(fake.proc.calls.size(), 2u) << op.name;
    const ProcessSpec& run = fake.proc.calls[1];
    const std::string& d = dir.path();
    // The compose file comes first. The other .yaml entries follow in byte order: "." (0x2E)
    // before "B" (0x42), "B" before "a", "a" before "b", "b" before "x".
    Strings expected = {"docker", "compose",           "-f", d + "/docker-compose.yaml",
                        "-f",     d + "/.hidden.yaml", "-f", d + "/B.yaml",
                        "-f",     d + "/a.yaml",       "-f", d + "/b.yaml",
                        "-f",     d + "/x.yaml"};
    expected.insert(expected.end(), op.verb.begin(), op.verb.end());
    EXPECT_EQ(run.argv, expected) << op.name;
    // Unlike the captured queries, the operation runs inside the install directory with the tool's
    // own stdin and stdout. Stderr goes to the tool's stdout and also keeps a tail.
    EXPECT_EQ(run.workDir, d) << op.name;
    EXPECT_EQ(run.stdinFrom, StdinFrom::ToolStdin) << op.name;
    EXPECT_EQ(run.stdoutTo, StdoutTo::ToolStdout) << op.name;
    EXPECT_EQ(run.stderrTo, StderrTo::ToolStdoutAndTail) << op.name;
    // First line, then the child's output, then the success line, each ending in a line end.
    EXPECT_EQ(fake.term.output, op.firstLine + "\n<child output>\n" + op.successLine + "\n") << op.name;
  }
}

TEST(StackOperations, RelativeInstallDirIsAnchoredForPathsAndWorkingDir) {
  TempDir parent;
  ASSERT_TRUE(MakeDirAll(parent.path() + "/stack", 0755));
  fillInstallDir(parent.path() + "/stack");
  ScopedChdir inParent(parent.path());
  vexlo::testing::FakeIo fake;
  fake.proc.onPath.clear();
  auto st = StartDockerCompose(fake.io(), "./stack/");
  ASSERT_TRUE(st) << st.error().message;
  ASSERT_EQ(fake.proc.calls.size(), 1u);
  const ProcessSpec& run = fake.proc.calls[0];
  // Built from current_path after the chdir, because that is the base the relative directory is
  // resolved against.
  const std::string abs = std::filesystem::current_path().string() + "/stack";
  EXPECT_EQ(run.workDir, abs);
  ASSERT_GE(run.argv.size(), 5u);
  // Only the first five elements are compared: the standalone program, then the compose file, then
  // the first extra file in byte order.
  EXPECT_THAT(Strings(run.argv.begin(), run.argv.begin() + 5),
              ElementsAre("docker-compose", "-f", abs + "/docker-compose.yaml", "-f", abs + "/.hidden.yaml"));
  for (const auto& arg : run.argv) {
    if (arg.find(".yaml") != std::string::npos) {
      EXPECT_EQ(arg.rfind(abs + "/", 0), 0u) << arg;
    }
  }
}

// Only other.yaml exists. The check happens after the first line is printed but before any child,
// the probe included, starts. The message repeats the directory exactly as given, "//" and all.
TEST(StackOperations, MissingComposeFileFailsBeforeAnyChild) {
  for (const auto& op : stackOps()) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.path() + "/other.yaml", "", 0644));
    vexlo::testing::FakeIo fake;
    const std::string given = dir.path() + "//";
    auto st = op.run(fake.io(), given);
    ASSERT_FALSE(st) << op.name;
    EXPECT_EQ(st.error().message, "docker-compose.yaml does not exist in " + given) << op.name;
    EXPECT_TRUE(fake.proc.calls.empty()) << op.name;
    EXPECT_EQ(fake.term.output, op.firstLine + "\n") << op.name;
  }
}

// A directory that does not exist gives the same missing-file message rather than an error about
// the directory.
TEST(StackOperations, MissingInstallDirReportsMissingComposeFile) {
  vexlo::testing::FakeIo fake;
  auto st = StopDockerCompose(fake.io(), "/nonexistent/vexlo-stack");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "docker-compose.yaml does not exist in /nonexistent/vexlo-stack");
}

// The failure is the operation's prefix plus the child's status. The child's output stays on the
// terminal, and no success line follows it.
TEST(StackOperations, FailedRunReturnsTheOperationsError) {
  for (const auto& op : stackOps()) {
    TempDir dir;
    fillInstallDir(dir.path());
    vexlo::testing::FakeIo fake;
    fake.proc.handler = [&](const ProcessSpec& child) {
      return IsComposeProbe(child) ? Exited(kPluginProbeOutput) : childSays(fake, Failed("exit status 1"));
    };
    auto st = op.run(fake.io(), dir.path());
    ASSERT_FALSE(st) << op.name;
    EXPECT_EQ(st.error().message, op.failure + "exit status 1") << op.name;
    EXPECT_EQ(fake.term.output, op.firstLine + "\n<child output>\n") << op.name;
  }
}

// docker-compose.yml does not end in ".yaml", so it is skipped, and the compose file itself is
// passed only once.
TEST(StackOperations, ComposeFileOnlyWhenNoOtherYaml) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.path() + "/docker-compose.yaml", kMarker + "\n", 0644));
  ASSERT_TRUE(WriteFile(dir.path() + "/docker-compose.yml", "", 0644));
  vexlo::testing::FakeIo fake;
  fake.proc.onPath.clear();
  ASSERT_TRUE(RemoveDockerCompose(fake.io(), dir.path()));
  ASSERT_EQ(fake.proc.calls.size(), 1u);
  EXPECT_THAT(fake.proc.calls[0].argv,
              ElementsAre("docker-compose", "-f", dir.path() + "/docker-compose.yaml", "down"));
}

}  // namespace
}  // namespace vexlo::docker
