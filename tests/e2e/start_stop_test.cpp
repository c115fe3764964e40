// start and stop as an administrator runs them against a stand-in Docker Compose.
#include <gmock/gmock.h>

#include "e2e/docker_stack_fixture.hpp"

namespace vexlo::e2e {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Asked only when the tool is not in non-interactive mode; tests compare its exact text, including
// the line break.
const std::string kDocsQuestion = "Have you read the documentation: " VEXLO_TEST_DOCS_URL
                                  "\n to make sure all environment variables are setup correctly for your usecase? "
                                  "(y/n): ";
// Expected from the compose-up step; the command prints its own starting line as well, so a
// successful start shows that line twice.
const std::string kStartedLines =
    "Starting Vexlo self-host stack...\n"
    "compose up done\n"
    "compose up progress\n"
    "Vexlo self-host stack started successfully\n";

class StartStopTest : public StackTest {};

// Only .yaml entries are passed as extra files, sorted by name after the main file: hidden files
// and a directory count, while .yml and .txt do not.
TEST_F(StartStopTest, StartPassesExtraYamlEntriesInOrderAndRunsInsideInstallDir) {
  WriteComposeFile();
  for (const char* name : {"b.yaml", "a.yaml", "notes.yml", ".override.yaml", "readme.txt"})
    WriteText(installDir_ + "/" + name, "services: {}\n");
  // A directory named with .yaml is still passed with -f, as the expected arguments show.
  std::filesystem::create_directories(installDir_ + "/x.yaml");

  // --non-interactive skips the documentation question, so the output has no question in it.
  auto r = Run({"start", "--install_dir", installDir_, "--non-interactive"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Starting Vexlo self-host stack...\n" + kStartedLines);

  auto runs = ComposeRuns();
  ASSERT_EQ(runs.size(), 1u);
  // The plugin form is used: the program is docker and the first argument is compose.
  EXPECT_EQ(runs[0].prog, "docker");
  EXPECT_EQ(runs[0].args, (Strings{"compose", "-f", installDir_ + "/docker-compose.yaml", "-f",
                                   installDir_ + "/.override.yaml", "-f", installDir_ + "/a.yaml", "-f",
                                   installDir_ + "/b.yaml", "-f", installDir_ + "/x.yaml", "up", "-d"}));
  EXPECT_EQ(runs[0].cwd, installDir_);
}

TEST_F(StartStopTest, RelativeInstallDirGivesAbsoluteFilesAndWorkingDir) {
  // The relative path in VX_INSTALL_DIR is resolved against the working directory and normalised,
  // so "./" and the trailing slash disappear from the paths passed to compose.
  const std::string stack = workCanon_ + "/rel/stack";
  // A valid compose file must begin with this line; the case with a leading blank line is refused.
  WriteText(stack + "/docker-compose.yaml", kComposeMarkerLine);
  WriteText(stack + "/extra.yaml", "services: {}\n");

  auto r = Run({"start", "--non-interactive"}, {{"VX_INSTALL_DIR", "rel/./stack/"}});
  EXPECT_EQ(r.code, 0) << r.out;
  auto runs = ComposeRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args,
            (Strings{"compose", "-f", stack + "/docker-compose.yaml", "-f", stack + "/extra.yaml", "up", "-d"}));
  EXPECT_EQ(runs[0].cwd, stack);
}

TEST_F(StartStopTest, DocumentationQuestionNeverStopsTheStart) {
  WriteComposeFile();
  struct Case {
    std::string answer;
    bool advised;
  };
  // Only an answer that is exactly y after trimming spaces and tabs skips the advice; Y, yes, n
  // and an empty line print it, and the start goes on in every case.
  for (const Case& c : {Case{"y\n", false}, Case{"  y \t\n", false}, Case{"Y\n", true}, Case{"yes\n", true},
                        Case{"n\n", true}, Case{"\n", true}}) {
    // Cleared each round so ComposeRuns counts only this answer's run.
    ClearDockerCalls();
    auto r = Run({"start", "--install_dir", installDir_}, {}, c.answer);
    EXPECT_EQ(r.code, 0) << c.answer;
    EXPECT_EQ(r.out, "Starting Vexlo self-host stack...\n" + kDocsQuestion +
                         (c.advised ? "Please check the documentation before starting\n" : "") + kStartedLines)
        << c.answer;
    EXPECT_EQ(ComposeRuns().size(), 1u) << c.answer;
  }
}

TEST_F(StartStopTest, ClosedInputAtDocumentationQuestionStartsNothing) {
  WriteComposeFile();
  // Both no input at all and y without a line end hit EOF at the question, which fails the start
  // before compose runs.
  for (const std::optional<std::string>& input : {std::optional<std::string>{}, std::optional<std::string>{"y"}}) {
    auto r = Run({"start", "--install_dir", installDir_}, {}, input);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Starting Vexlo self-host stack...\n" + kDocsQuestion +
                         "Error reading documentation input: EOF\n"
                         "Error starting Vexlo self-host stack: EOF\n");
    EXPECT_TRUE(ComposeRuns().empty());
  }
}

TEST_F(StartStopTest, PromptedInstallDirIsTrimmed) {
  WriteComposeFile();
  // The directory is given with padding, then y answers the question; the run's cwd equal to the
  // install folder shows the padding was trimmed.
  auto r = Run({"start"}, {}, "  " + installDir_ + " \ny\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "Starting Vexlo self-host stack...\nEnter install directory: " + kDocsQuestion + kStartedLines);
  auto runs = ComposeRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].cwd, installDir_);
}

// start and stop share the compose-file check: a missing file, an empty one, unrelated YAML and a
// marker that is not on the first line are all refused.
TEST_F(StartStopTest, InvalidComposeFileIsRefusedBeforeDockerComposeRuns) {
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "open " + installDir_ + "/docker-compose.yaml: no such file or directory"},
      {"", "empty docker-compose file"},
      {"services:\n  web: {image: nginx}\n", "invalid docker-compose file"},
      {"\n" + kComposeMarkerLine, "invalid docker-compose file"},
  };
  for (const auto& c : cases) {
    // Removing first means the nullopt case really has no file.
    std::filesystem::remove(installDir_ + "/docker-compose.yaml");
    if (c.content) WriteComposeFile(*c.content);
    ClearDockerCalls();
    for (const auto& [command, first, prefix] :
         {std::tuple<std::string, std::string, std::string>{"start", "Starting Vexlo self-host stack...",
                                                            "Error starting Vexlo self-host stack: "},
          {"stop", "Stopping Vexlo self-host stack...", "Error stopping Vexlo self-host stack: "}}) {
      // The y answer is never read: the output has no question, so the check comes before it.
      auto r = Run({command, "--install_dir", installDir_}, {}, "y\n");
      EXPECT_EQ(r.code, 1) << command;
      EXPECT_EQ(r.out, first + "\nInstall folder does not contain a valid compose file: " + c.error + "\n" + prefix +
                           c.error + "\n")
          << command;
    }
    // Neither command reached compose for any bad file.
    EXPECT_TRUE(ComposeRuns().empty());
  }
}

TEST_F(StartStopTest, StopWhenRunningStopsThenRemoves) {
  WriteComposeFile();
  WriteText(installDir_ + "/zz.yaml", "services: {}\n");
  // running_services makes the ps call list these services, which makes stop run compose stop
  // before compose down.
  SetDocker({{"running_services", {"vx_backend", "keycloak"}}});
  auto r = Run({"stop", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Stopping Vexlo self-host stack...\n"
            "Stopping Vexlo self-host stack...\n"
            "compose stop done\n"
            "compose stop progress\n"
            "Vexlo self-host stack stopped successfully\n"
            "Removing Vexlo self-host stack containers...\n"
            "compose down done\n"
            "compose down progress\n"
            "Vexlo self-host stack containers removed successfully\n");
  auto runs = ComposeRuns();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, ComposeArgs({"ps", "--services", "--filter", "status=running"}));
  // The running check runs in the caller's directory without extra files; stop and down run in the
  // install folder and pass zz.yaml.
  EXPECT_EQ(runs[0].cwd, workCanon_);
  EXPECT_EQ(runs[1].args, ComposeArgs({"-f", installDir_ + "/zz.yaml", "stop"}));
  EXPECT_EQ(runs[1].cwd, installDir_);
  EXPECT_EQ(runs[2].args, ComposeArgs({"-f", installDir_ + "/zz.yaml", "down"}));
  EXPECT_EQ(runs[2].cwd, installDir_);
}

// When nothing is running, compose stop is skipped and only down runs.
TEST_F(StartStopTest, StopWhenNotRunningOnlyRemoves) {
  WriteComposeFile();
  auto r = Run({"stop", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "Stopping Vexlo self-host stack...\n"
            "Removing Vexlo self-host stack containers...\n"
            "compose down done\n"
            "compose down progress\n"
            "Vexlo self-host stack containers removed successfully\n");
  auto runs = ComposeRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, ComposeArgs({"ps", "--services", "--filter", "status=running"}));
  EXPECT_EQ(runs[1].args, ComposeArgs({"down"}));
}

TEST_F(StartStopTest, StandaloneComposeWhenThePluginIsMissing) {
  WriteComposeFile();
  // The plugin's failure is spelled out: an error on stderr and exit 1, after which both the ps
  // check and down go to the separate docker-compose program.
  SetStandaloneCompose(true);
  // (A null in SetDocker removes a key, so the missing plugin is spelled out.)
  SetDocker({{"plugin_output", "docker: 'compose' is not a docker command.\n"},
             {"plugin_stream", "stderr"},
             {"plugin_exit", 1}});
  auto r = Run({"stop", "--install_dir", installDir_});
  EXPECT_EQ(r.code, 0) << r.out;
  auto runs = ComposeRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].prog, "docker-compose");
  EXPECT_EQ(runs[1].prog, "docker-compose");
  EXPECT_THAT(runs[1].args, ElementsAre("-f", installDir_ + "/docker-compose.yaml", "down"));
}

// One compose step fails per case; the output must end at that step, and runs counts the compose
// calls up to and including the failing one.
TEST_F(StartStopTest, FailingChildren) {
  WriteComposeFile();
  struct Case {
    std::string command;
    nlohmann::json docker;
    std::string out;
    size_t runs;
  };
  const std::vector<Case> cases = {
      {"start",
       {{"fail", {{"compose:up", 1}}}},
       "Starting Vexlo self-host stack...\nStarting Vexlo self-host stack...\ncompose up progress\n"
       "Error starting Vexlo self-host stack: failed to start docker-compose: exit status 1: compose up progress\n",
       1},
      {"stop",
       {{"fail", {{"compose:ps", 3}}}},
       "Stopping Vexlo self-host stack...\n"
       "Error checking if Vexlo self-host stack is running: exit status 3\n"
       "Error stopping Vexlo self-host stack: exit status 3\n",
       1},
      {"stop",
       {{"running_services", {"vx_backend"}}, {"fail", {{"compose:stop", 1}}}},
       "Stopping Vexlo self-host stack...\nStopping Vexlo self-host stack...\ncompose stop progress\n"
       "Error stopping Vexlo self-host stack: failed to stop docker-compose: exit status 1: compose stop progress\n",
       2},
      {"stop",
       {{"fail", {{"compose:down", 2}}}},
       "Stopping Vexlo self-host stack...\nRemoving Vexlo self-host stack containers...\ncompose down progress\n"
       "Error stopping Vexlo self-host stack: failed to remove docker-compose containers: exit status 2: compose down "
       "progress\n",
       2},
  };
  for (const auto& c : cases) {
    // Clears keys from the previous case, since SetDocker merges.
    SetDocker({{"fail", nullptr}, {"running_services", nullptr}});
    SetDocker(c.docker);
    ClearDockerCalls();
    auto r = Run({c.command, "--install_dir", installDir_, "--non-interactive"});
    EXPECT_EQ(r.code, 1) << c.docker.dump();
    EXPECT_EQ(r.out, c.out) << c.docker.dump();
    EXPECT_EQ(ComposeRuns().size(), c.runs) << c.docker.dump();
  }
}

TEST_F(StartStopTest, MissingInstallDirInNonInteractiveMode) {
  // Fails before any compose call, because non-interactive mode cannot prompt for the directory.
  auto r = Run({"stop", "--non-interactive"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "Stopping Vexlo self-host stack...\n"
            "Error stopping Vexlo self-host stack: install directory is required in non-interactive mode\n");
  EXPECT_TRUE(ComposeRuns().empty());
}

}  // namespace
}  // namespace vexlo::e2e
