// The Docker environment check in front of install, start, stop and update, through
// the built binary with a stand-in docker.
#include <gmock/gmock.h>

#include "e2e/docker_stack_fixture.hpp"

namespace vexlo::e2e {
namespace {

using Strings = std::vector<std::string>;

// The whole output of a stop that got past the environment check. Each success case compares the
// full output to it, so any extra line printed by the check fails that case.
const std::string kStopLines =
    "Stopping Vexlo self-host stack...\n"
    "Removing Vexlo self-host stack containers...\n"
    "compose down done\n"
    "compose down progress\n"
    "Vexlo self-host stack containers removed successfully\n";

// Each test gets a fresh install folder with a compose file. A command that passes the check
// therefore leaves compose runs with -f in the docker call log, and a refused one leaves none.
class DockerEnvironmentTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    // Without the compose file, a stop that passed the check could not show its work as the
    // compose runs that ExpectRefused and the success cases rely on.
    WriteComposeFile();
  }

  // stop is the cheapest command behind the check: its work shows whether it ran.
  CliRun Stop() { return Run({"stop", "--install_dir", installDir_}); }

  // A refusal means exit code 1, the output being exactly the one error line, and no call naming a
  // file with -f. In other words, the check ended the command before any stack operation.
  void ExpectRefused(const std::string& error, const std::string& context) {
    auto r = Stop();
    EXPECT_EQ(r.code, 1) << context;
    EXPECT_EQ(r.out, "Error checking Docker environment: " + error + "\n") << context;
    EXPECT_TRUE(ComposeRuns().empty()) << context;
  }
};

// The engine must be at least 23.0.5. A pre-release of that version (23.0.5-rc.1) and an older
// build-suffixed one (20.10.24+dfsg1) are both refused, as are unparsable or empty output and a
// failing `docker version`.
TEST_F(DockerEnvironmentTest, EngineVersions) {
  struct Case {
    nlohmann::json docker;
    std::string error;  // empty: the command runs
  };
  const std::vector<Case> cases = {
      {{{"server_version", "24.0.7"}}, ""},
      {{{"server_version", "23.0.5"}}, ""},
      {{{"server_version", "23.0.4"}}, "docker version must be >= 23.0.5, found 23.0.4"},
      {{{"server_version", "23.0.5-rc.1"}}, "docker version must be >= 23.0.5, found 23.0.5-rc.1"},
      {{{"server_version", "20.10.24+dfsg1"}}, "docker version must be >= 23.0.5, found 20.10.24+dfsg1"},
      {{{"server_output", "twenty-four\n"}}, "failed to parse docker version 'twenty-four': Invalid Semantic Version"},
      {{{"server_output", ""}}, "failed to parse docker version: empty output"},
      {{{"fail", {{"version", 1}}}}, "cannot find docker: exit status 1"},
  };
  for (const auto& c : cases) {
    // SetDocker merges, so keys from the previous case would survive. Setting them to null first
    // means, for example, the last case's failing `version` does not leak into the next loop pass.
    SetDocker({{"server_version", nullptr}, {"server_output", nullptr}, {"fail", nullptr}});
    SetDocker(c.docker);
    // Empties the call log so that the call count below belongs to this case alone.
    ClearDockerCalls();
    if (c.error.empty()) {
      auto r = Stop();
      EXPECT_EQ(r.code, 0) << c.docker.dump();
      EXPECT_EQ(r.out, kStopLines) << c.docker.dump();
    } else {
      ExpectRefused(c.error, c.docker.dump());
      // The Docker Compose check does not run after a failed engine check.
      auto calls = DockerCalls();
      // Exactly one call, the engine probe. A Docker Compose probe after a failed engine check
      // would make the count 2.
      ASSERT_EQ(calls.size(), 1u) << c.docker.dump();
      EXPECT_EQ(calls[0].args, (Strings{"version", "--format", "{{.Server.Version}}"}));
    }
  }
}

// Only sh and a standalone docker-compose are on PATH. The refusal still names the missing docker
// program, with the exec error of the lookup.
TEST_F(DockerEnvironmentTest, DockerProgramMissing) {
  SetDockerPresent(false);
  SetStandaloneCompose(true);
  ExpectRefused("cannot find docker: exec: \"docker\": executable file not found in $PATH", "no docker");
}

// Which compose form the check settles on, the 2.18.0 minimum applied to it, and the probes it
// makes, in order. A newer standalone never stands in for an old plugin.
TEST_F(DockerEnvironmentTest, ComposeForms) {
  struct Case {
    std::string name;
    bool standalone;
    nlohmann::json docker;
    std::string error;
    Strings probed;  // compose version probes, in order, as prog + first argument
  };
  // The plugin's absence as docker reports it, on stderr with exit 1. This is what makes the check
  // try `docker-compose --version`.
  const nlohmann::json noPlugin = {{"plugin_output", "docker: 'compose' is not a docker command.\n"},
                                   {"plugin_stream", "stderr"},
                                   {"plugin_exit", 1}};
  // Takes a by value and overlays b's keys, so a case can add standalone settings to noPlugin
  // without changing it.
  auto with = [](nlohmann::json a, const nlohmann::json& b) {
    a.update(b);
    return a;
  };
  // The probe that picks the plugin comes first; then the version check of what it
  // picked, which is what the stack commands run.
  const std::vector<Case> cases = {
      {"plugin only", false, {{"plugin_version", "2.18.0"}}, "", {"docker compose", "docker compose"}},
      {"plugin and an old standalone: the plugin is what runs",
       true,
       {{"standalone_version", "1.29.2"}, {"plugin_version", "v2.20.3"}},
       "",
       {"docker compose", "docker compose"}},
      {"old plugin and a newer standalone: the plugin is what runs",
       true,
       {{"standalone_version", "2.20.3"}, {"plugin_version", "2.17.3"}},
       "cannot find a valid docker-compose installation: docker compose version version must be >= 2.18.0, found "
       "2.17.3",
       {"docker compose", "docker compose"}},
      {"standalone only, with a leading v",
       true,
       with(noPlugin, {{"standalone_version", "v2.20.3"}}),
       "",
       {"docker compose", "docker-compose --version"}},
      {"standalone only, its text on stderr is not read",
       true,
       with(noPlugin, {{"standalone_stream", "stderr"}}),
       "cannot find a valid docker-compose installation: unexpected docker-compose --version --version output format",
       {"docker compose", "docker-compose --version"}},
      {"old plugin, no standalone",
       false,
       {{"plugin_version", "2.17.3"}},
       "cannot find a valid docker-compose installation: docker compose version version must be >= 2.18.0, found "
       "2.17.3",
       {"docker compose", "docker compose"}},
      {"neither form: the shell's reason follows",
       false,
       noPlugin,
       "cannot find a valid docker-compose installation: cannot find docker-compose --version: exit status 127: sh: "
       "1: docker-compose: not found",
       {"docker compose"}},
      {"plugin prints only white space after the words",
       false,
       {{"plugin_output", "Docker Compose version \n"}},
       "cannot find a valid docker-compose installation: failed to parse docker compose version version: no version "
       "after \"Docker Compose version\"",
       {"docker compose", "docker compose"}},
  };
  for (const auto& c : cases) {
    // Removes every plugin and standalone key left by the previous case, since SetDocker only
    // merges.
    SetDocker({{"plugin_version", nullptr},
               {"plugin_output", nullptr},
               {"plugin_stream", nullptr},
               {"plugin_exit", nullptr},
               {"standalone_version", nullptr},
               {"standalone_output", nullptr},
               {"standalone_stream", nullptr}});
    SetDocker(c.docker);
    // When false, docker-compose is absent from PATH. In the "neither form" case the shell then
    // reports it not found with exit 127.
    SetStandaloneCompose(c.standalone);
    ClearDockerCalls();
    if (c.error.empty()) {
      auto r = Stop();
      EXPECT_EQ(r.code, 0) << c.name;
      EXPECT_EQ(r.out, kStopLines) << c.name;
    } else {
      ExpectRefused(c.error, c.name);
    }
    // The check's probes are those before the flow's first compose run; the last of
    // them is the flow's own choice of compose command.
    Strings probed;
    // The scan stops at the first call with -f, so probed holds only the check's probes plus the
    // flow's own choice just before it.
    bool flowRan = false;
    for (const auto& call : DockerCalls()) {
      // The same rule as ComposeRuns: a -f argument marks a stack operation rather than a probe.
      if (std::find(call.args.begin(), call.args.end(), "-f") != call.args.end()) {
        flowRan = true;
        break;
      }
      if (call.prog == "docker-compose" && call.args == Strings{"--version"})
        probed.push_back("docker-compose --version");
      if (call.prog == "docker" && call.args == Strings{"compose", "version"}) probed.push_back("docker compose");
    }
    // When the command ran, its last probe is the flow picking its compose command, and it must be
    // the plugin. For "plugin only" the list is [docker compose, docker compose, docker compose];
    // popping the last leaves the two expected probes.
    if (flowRan) {
      ASSERT_FALSE(probed.empty()) << c.name;
      EXPECT_EQ(probed.back(), "docker compose") << c.name;
      probed.pop_back();
    }
    EXPECT_EQ(probed, c.probed) << c.name;
  }
}

// restart_vx_backend succeeds with engine 20.0.0, while start, install and update refuse it with
// the same message stop gives.
TEST_F(DockerEnvironmentTest, CommandsWithoutTheCheck) {
  SetDocker({{"server_version", "20.0.0"}});
  auto r = Run({"restart_vx_backend", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Restarting vx_backend container...\nvx_backend container restarted successfully\n");

  for (const char* command : {"start", "install", "update"}) {
    auto refused = Run({command, "--install_dir", installDir_, "--non-interactive"});
    EXPECT_EQ(refused.code, 1) << command;
    EXPECT_EQ(refused.out, "Error checking Docker environment: docker version must be >= 23.0.5, found 20.0.0\n")
        << command;
  }
  // Covers all four runs: restart_vx_backend made no call with -f, and the three refused commands
  // made none either.
  EXPECT_TRUE(ComposeRuns().empty());
}

}  // namespace
}  // namespace vexlo::e2e
