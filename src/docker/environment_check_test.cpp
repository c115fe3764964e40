/*
 * Table tests for the engine check, the version check of one candidate command, the choice of
 * which compose program to check, and the order of the whole environment check. Host answers the
 * engine query and the "sh -c" candidate commands and fails everything else with exit status 127,
 * as a shell does for a missing program. errorOf turns a Status into "" or its message, so passing
 * and failing cases compare in one expectation.
 */
#include "docker/environment_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "support/docker_support.hpp"
#include "support/fakes.hpp"

namespace vexlo::docker {
namespace {

using ::testing::ElementsAre;
using namespace vexlo::docker::testing;

const std::vector<std::string> kEngineQuery = {"docker", "version", "--format", "{{.Server.Version}}"};
const std::string kStandalone = "docker-compose --version";
const std::string kPlugin = "docker compose version";

// Answers the engine query and the two candidates; a candidate without an answer
// behaves like a missing program under sh.
struct Host {
  // The default engine passes, so compose tests using Host do not stop at the engine check.
  ProcessResult engine = Exited("24.0.7\n");
  std::map<std::string, ProcessResult> candidates;

  void Install(vexlo::testing::FakeIo& fake) {
    // Captures `this`, so the Host must outlive every process call the fake makes.
    fake.proc.handler = [this](const ProcessSpec& child) {
      if (child.argv == kEngineQuery) return engine;
      if (child.argv.size() == 3 && child.argv[0] == "sh" && child.argv[1] == "-c") {
        auto it = candidates.find(child.argv[2]);
        if (it != candidates.end()) return it->second;
      }
      // Anything unmatched fails with "exit status 127", including the probe when no kPlugin
      // answer is set.
      return Failed("exit status 127");
    };
  }
};

std::string errorOf(const Status& st) { return st ? "" : st.error().message; }

TEST(CheckDockerInstallation, EngineVersionTable) {
  struct Case {
    ProcessResult answer;
    std::string error;  // empty: passes
  };
  // A leading "v" is accepted. A prerelease "23.0.5-rc.1" ranks below 23.0.5, while "24.0.7-ce"
  // passes because 24.0.7 is higher anyway. A trailing "\r" or empty text fails to parse.
  const std::vector<Case> cases = {
      {Exited("24.0.7\n"), ""},
      {Exited("23.0.5\n"), ""},
      {Exited("v23.0.5\n"), ""},
      {Exited("23.0.4\n"), "docker version must be >= 23.0.5, found 23.0.4"},
      {Exited("23.0.5-rc.1\n"), "docker version must be >= 23.0.5, found 23.0.5-rc.1"},
      {Exited("20.10.24+dfsg1\n"), "docker version must be >= 23.0.5, found 20.10.24+dfsg1"},
      {Exited("24.0.7-ce\n"), ""},
      {Exited("not-a-version\n"), "failed to parse docker version 'not-a-version': Invalid Semantic Version"},
      {Exited("24.0.7\r\n"), "failed to parse docker version '24.0.7\r': Invalid Semantic Version"},
      {Exited("\n"), "failed to parse docker version '': Invalid Semantic Version"},
      {Exited(""), "failed to parse docker version: empty output"},
      {Failed("exit status 1"), "cannot find docker: exit status 1"},
      {[] {
         // The captured stderr lines are joined with "; " after the status in the expected
         // message.
         ProcessResult down = Failed("exit status 1");
         down.err =
             "Client: Docker Engine\nCannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the "
             "docker daemon running?\n";
         return down;
       }(),
       "cannot find docker: exit status 1: Client: Docker Engine; Cannot connect to the Docker daemon at "
       "unix:///var/run/docker.sock. Is the docker daemon running?"},
      {Failed("exec: \"docker\": executable file not found in $PATH"),
       "cannot find docker: exec: \"docker\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    vexlo::testing::FakeIo fake;
    fake.proc.handler = [&](const ProcessSpec&) { return c.answer; };
    EXPECT_EQ(errorOf(checkDockerInstallation(fake.io())), c.error) << c.answer.out;
    ASSERT_EQ(fake.proc.calls.size(), 1u);
    const ProcessSpec& q = fake.proc.calls[0];
    EXPECT_EQ(q.argv, kEngineQuery);
    EXPECT_EQ(q.stdinFrom, StdinFrom::Empty);
    EXPECT_EQ(q.stdoutTo, StdoutTo::Capture);
    EXPECT_EQ(q.stderrTo, StderrTo::Capture);
  }
}

TEST(CheckDockerComposeVersion, CandidateTable) {
  struct Case {
    std::string candidate;
    ProcessResult answer;
    std::string error;
  };
  // Messages quote the candidate text and then add "version" or "--version" to it, hence "docker
  // compose version version". Blanks and a tab around the version, and a warning line before it,
  // are tolerated. An oversized segment fails inside the number conversion.
  const std::vector<Case> cases = {
      {kPlugin, Exited("Docker Compose version v2.24.6\n"), ""},
      {kPlugin, Exited("Docker Compose version 2.18.0\n"), ""},
      {kStandalone, Exited("Docker Compose version v2.20.3\n"), ""},
      {kPlugin, Exited("warning: x\nDocker Compose version  2.19.1\tbuild\n"), ""},
      {kPlugin, Exited("Docker Compose version 2.17.3\n"),
       "docker compose version version must be >= 2.18.0, found 2.17.3"},
      {kPlugin, Exited("Docker Compose version 2.18.0-rc.2\n"),
       "docker compose version version must be >= 2.18.0, found 2.18.0-rc.2"},
      {kStandalone, Exited("docker compose version v2.20.3\n"),
       "unexpected docker-compose --version --version output format"},
      {kPlugin, Exited("Docker Compose version\n"), "unexpected docker compose version --version output format"},
      {kPlugin, Exited(""), "unexpected docker compose version --version output format"},
      {kPlugin, Exited("Docker Compose version   \n\t"),
       "failed to parse docker compose version version: no version after \"Docker Compose version\""},
      {kPlugin, Exited("Docker Compose version 2.x\n"),
       "failed to parse docker compose version version '2.x': Invalid Semantic Version"},
      {kPlugin, Exited("Docker Compose version 99999999999999999999.0.0\n"),
       "failed to parse docker compose version version '99999999999999999999.0.0': Error parsing version segment: "},
      {kStandalone, Failed("exit status 127"), "cannot find docker-compose --version: exit status 127"},
  };
  for (const auto& c : cases) {
    vexlo::testing::FakeIo fake;
    fake.proc.handler = [&](const ProcessSpec&) { return c.answer; };
    std::string error = errorOf(checkDockerComposeVersion(fake.io(), c.candidate));
    // For a case ending in ": ", only that prefix is compared, and some further text must follow
    // it.
    if (c.error.ends_with(": ")) {
      // The number conversion's own words follow; only the frame is ours.
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.answer.out;
      EXPECT_GT(error.size(), c.error.size());
    } else {
      EXPECT_EQ(error, c.error) << c.answer.out;
    }
    ASSERT_EQ(fake.proc.calls.size(), 1u);
    const ProcessSpec& q = fake.proc.calls[0];
    EXPECT_THAT(q.argv, ElementsAre("sh", "-c", c.candidate));
    EXPECT_EQ(q.stdinFrom, StdinFrom::Empty);
    EXPECT_EQ(q.stdoutTo, StdoutTo::Capture);
    EXPECT_EQ(q.stderrTo, StderrTo::Capture);
  }
}

// The version checked is that of the program the stack commands run: the plugin when
// it answers the probe, else the standalone program.
TEST(CheckDockerComposeInstallation, TheProgramTheStackCommandsRun) {
  // A failed run with the shell's stderr, so the expected message shows the stderr tail joined
  // after the status.
  ProcessResult standaloneMissing = Failed("exit status 127");
  standaloneMissing.err = "sh: 1: docker-compose: not found\n";
  struct Case {
    std::string name;
    bool dockerOnPath;
    std::map<std::string, ProcessResult> candidates;
    std::string error;
    std::vector<std::string> tried;  // the probe first, when docker is on PATH
  };
  // The probe itself runs "sh -c docker compose version", so when the plugin is chosen kPlugin
  // appears twice, once for the probe and once for the check. When the probe fails, the standalone
  // candidate is checked instead.
  const std::vector<Case> cases = {
      {"plugin passes, the older standalone is not what runs",
       true,
       {{kPlugin, Exited("Docker Compose version v2.24.6\n")}, {kStandalone, Exited("Docker Compose version 1.0.0\n")}},
       "",
       {kPlugin, kPlugin}},
      {"old plugin fails though a newer standalone exists",
       true,
       {{kPlugin, Exited("Docker Compose version 2.17.3\n")}, {kStandalone, Exited("Docker Compose version 2.20.3\n")}},
       "cannot find a valid docker-compose installation: docker compose version version must be >= 2.18.0, found "
       "2.17.3",
       {kPlugin, kPlugin}},
      {"plugin answers with a version that does not read",
       true,
       {{kPlugin, Exited("Docker Compose version 2.x\n")}},
       "cannot find a valid docker-compose installation: failed to parse docker compose version version '2.x': "
       "Invalid Semantic Version",
       {kPlugin, kPlugin}},
      {"no plugin, standalone passes",
       true,
       {{kStandalone, Exited("Docker Compose version v2.20.3\n")}},
       "",
       {kPlugin, kStandalone}},
      {"no plugin, old standalone",
       true,
       {{kStandalone, Exited("Docker Compose version 2.10.0\n")}},
       "cannot find a valid docker-compose installation: docker-compose --version version must be >= 2.18.0, found "
       "2.10.0",
       {kPlugin, kStandalone}},
      {"neither form present: the shell says why",
       true,
       {{kStandalone, standaloneMissing}},
       "cannot find a valid docker-compose installation: cannot find docker-compose --version: exit status 127: sh: "
       "1: docker-compose: not found",
       {kPlugin, kStandalone}},
      {"docker not on PATH: no probe",
       false,
       {{kStandalone, Exited("Docker Compose version 2.18.0\n")}},
       "",
       {kStandalone}},
  };
  for (const auto& c : cases) {
    vexlo::testing::FakeIo fake;
    // Clearing onPath skips the probe, leaving only the standalone check.
    if (!c.dockerOnPath) fake.proc.onPath.clear();
    Host host;
    host.candidates = c.candidates;
    host.Install(fake);
    EXPECT_EQ(errorOf(checkDockerComposeInstallation(fake.io())), c.error) << c.name;
    std::vector<std::string> tried;
    // For every call here the last argument is the sh -c command text, so `tried` lists each
    // command in the order it ran.
    for (const auto& call : fake.proc.calls) tried.push_back(call.argv.back());
    EXPECT_EQ(tried, c.tried) << c.name;
  }
}

// An old engine stops after one call. With no candidates answered, three calls run (engine, probe,
// standalone), and the message has no stderr tail because Failed sets none. When all pass, nothing
// is printed.
TEST(CheckDockerEnvironment, EngineFirstAndComposeOnlyAfterIt) {
  {
    vexlo::testing::FakeIo fake;
    Host host;
    host.engine = Exited("23.0.4\n");
    host.candidates[kPlugin] = Exited("Docker Compose version 2.18.0\n");
    host.Install(fake);
    EXPECT_EQ(errorOf(CheckDockerEnvironment(fake.io())), "docker version must be >= 23.0.5, found 23.0.4");
    EXPECT_EQ(fake.proc.calls.size(), 1u);
  }
  {
    vexlo::testing::FakeIo fake;
    Host host;
    host.Install(fake);
    EXPECT_EQ(errorOf(CheckDockerEnvironment(fake.io())),
              "cannot find a valid docker-compose installation: cannot find docker-compose --version: exit status 127");
    EXPECT_EQ(fake.proc.calls.size(), 3u);
  }
  {
    vexlo::testing::FakeIo fake;
    Host host;
    host.candidates[kPlugin] = Exited("Docker Compose version v2.24.6\n");
    host.Install(fake);
    EXPECT_EQ(errorOf(CheckDockerEnvironment(fake.io())), "");
    EXPECT_EQ(fake.term.output, "");
  }
}

}  // namespace
}  // namespace vexlo::docker
