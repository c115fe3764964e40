/*
 * Tests the parsing of both ps output forms, then runs both stack queries through a fake process
 * runner. The fake checks the argument list, working directory and capture settings of each call,
 * and checks how a failure's standard error reaches the message.
 */
#include "docker/services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/docker_support.hpp"
#include "support/fakes.hpp"

namespace vexlo::docker {
namespace {

using ::testing::ElementsAre;
using namespace vexlo::docker::testing;

// Both forms Docker Compose has printed, unknown keys ignored, missing ones empty.
TEST(ParseComposePs, ArrayAndLineForms) {
  // Fields in struct order: service, name, state, health, exitCode, status.
  const ServiceContainer traefik{"traefik", "vx_stack-traefik-1", "exited", "", 137, "Exited (137) 2 minutes ago"};
  const ServiceContainer backend{"vx_backend", "vx_stack-vx_backend-1", "running", "healthy", 0, "Up 1 hour (healthy)"};
  // Keys appear in a different order from the struct, and Publishers is an unknown key, showing
  // that neither matters to the reader.
  const std::string traefikJson =
      R"j({"Name":"vx_stack-traefik-1","Service":"traefik","State":"exited","Health":"","ExitCode":137,)j"
      R"j("Status":"Exited (137) 2 minutes ago","Publishers":[{"URL":"0.0.0.0","TargetPort":80}]})j";
  const std::string backendJson =
      R"j({"Name":"vx_stack-vx_backend-1","Service":"vx_backend","State":"running","Health":"healthy",)j"
      R"j("ExitCode":0,"Status":"Up 1 hour (healthy)"})j";
  struct Case {
    std::string text;
    std::vector<ServiceContainer> want;
  } cases[] = {
      {"[" + traefikJson + "," + backendJson + "]\n", {traefik, backend}},
      {traefikJson + "\n" + backendJson + "\n", {traefik, backend}},
      {"\n" + backendJson + "\n\n", {backend}},
      {"[]\n", {}},
      {"", {}},
      {R"({"Service":"minio"})", {{"minio", "", "", "", 0, ""}}},
  };
  for (const auto& c : cases) {
    auto got = ParseComposePs(c.text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The bad inputs are unparsable text, a non-string Service, a string ExitCode and a non-object
  // array element. The rfind(..., 0) == 0 check below only tests that the message starts with
  // "invalid JSON".
  for (const char* bad : {"not json", R"([{"Service":1}])", R"({"ExitCode":"1"})", "[1]"}) {
    auto got = ParseComposePs(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message.rfind("invalid JSON", 0), 0u) << got.error().message;
  }
}

// Over the stack's files, inside the install directory, standard error kept for the
// failure message.
TEST(StackQueries, RunOverTheStackFilesInsideTheInstallDirectory) {
  TempDir dir;
  // ComposeFileArgs must list these two files in this order, docker-compose.yaml first, as the
  // expected argument lists below show.
  ASSERT_TRUE(WriteFile(dir.path() + "/docker-compose.yaml", "# DO NOT MODIFY THIS FILE MANUALLY\n", 0644));
  ASSERT_TRUE(WriteFile(dir.path() + "/local.yaml", "services: {}\n", 0644));
  vexlo::testing::FakeIo fake;
  // Compose probes get the plugin output, and the services query returns duplicates and a blank
  // line. Every other call fails with a daemon error on standard error.
  fake.proc.handler = [](const ProcessSpec& child) {
    if (IsComposeProbe(child)) return Exited(kPluginProbeOutput);
    if (child.argv.back() == "--services") return Exited("traefik\nkeycloak\n\ntraefik\n");
    ProcessResult failed = Failed("exit status 1");
    failed.err = "Cannot connect to the Docker daemon\n";
    return failed;
  };
  auto names = ListComposeServices(fake.io(), dir.path());
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_THAT(*names, ElementsAre("keycloak", "traefik"));
  auto containers = ListServiceContainers(fake.io(), dir.path());
  ASSERT_FALSE(containers);
  // The trailing newline of standard error does not appear in the message.
  EXPECT_EQ(containers.error().message, "exit status 1: Cannot connect to the Docker daemon");

  // Each query is preceded by a compose probe at indices 0 and 2, so the queries themselves sit at
  // indices 1 and 3.
  ASSERT_EQ(fake.proc.calls.size(), 4u);
  const std::string& d = dir.path();
  EXPECT_THAT(fake.proc.calls[1].argv, ElementsAre("docker", "compose", "-f", d + "/docker-compose.yaml", "-f",
                                                   d + "/local.yaml", "config", "--services"));
  EXPECT_THAT(fake.proc.calls[3].argv, ElementsAre("docker", "compose", "-f", d + "/docker-compose.yaml", "-f",
                                                   d + "/local.yaml", "ps", "--all", "--format", "json"));
  for (size_t i : {1u, 3u}) {
    EXPECT_EQ(fake.proc.calls[i].workDir, d);
    EXPECT_EQ(fake.proc.calls[i].stdoutTo, StdoutTo::Capture);
    EXPECT_EQ(fake.proc.calls[i].stderrTo, StderrTo::Capture);
  }
}

}  // namespace
}  // namespace vexlo::docker
