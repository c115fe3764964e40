// The tool's own update check, which runs before every command.
#include <gmock/gmock.h>

#include "e2e/harness.hpp"

namespace vexlo::e2e {
namespace {

using ::testing::HasSubstr;

class ToolUpdateTest : public E2eTest {};

// The command did not run, so it does not exit 0.
TEST_F(ToolUpdateTest, NewerToolStopsEveryCommandWithExitOne) {
  // Of the three entries the message names 100.2.0; a prerelease of the tool's own version ranks
  // below that version under semantic versioning.
  SetCliReleases({"99.0.0", "v" VEXLO_TEST_CLI_VERSION "-rc.1", "100.2.0"});
  // The directory does not exist; because the tool check runs first, no command gets far enough to
  // notice.
  for (const char* cmd : {"check_update", "install", "restart_vx_backend", "start", "stop", "update"}) {
    auto r = Run({cmd, "--install_dir", scratch_ + "/nowhere"});
    EXPECT_EQ(r.code, 1) << cmd;
    EXPECT_EQ(r.out, "Newer cli tool release available: 100.2.0\nPlease download the latest version: " + BucketUrl() +
                         "/SelfHosted/vx-self-hosted-cli/vx-self-hosted-cli-linux-amd64\n")
        << cmd;
  }
  EXPECT_TRUE(DockerCalls().empty()) << "nothing may run when a newer tool exists";
}

// Equal (also with a leading v) or lower: the command runs as usual.
TEST_F(ToolUpdateTest, SameOrOlderToolLetsTheCommandRun) {
  for (const auto& versions : std::vector<std::vector<std::string>>{
           {"v" VEXLO_TEST_CLI_VERSION}, {"0.9.0"}, {"99.0.0", VEXLO_TEST_CLI_VERSION "+build.7"}}) {
    SetCliReleases(versions);
    auto r = Run({"check_update"});
    // Exit 1 here comes from the missing install directory, which shows that the command itself
    // ran past the tool check.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "Checking for update...\nError checking for update: install directory is required in "
              "non-interactive mode\n");
  }
}

TEST_F(ToolUpdateTest, FailuresStopEveryCommandWithExitOne) {
  struct Case {
    std::function<void()> arrange;
    std::string want;
  } cases[] = {
      {[&] {
         // Each case changes only the RELEASES route: a non-200 status (204 included), an empty
         // entry list and an unparsable version each become an error that stops the command.
         SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"status", 404}});
       },
       "error checking for newer release: error downloading cli releases file: bad status: 404 Not Found"},
      {[&] {
         SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"status", 204}});
       },
       "error checking for newer release: error downloading cli releases file: bad status: 204 No Content"},
      {[&] {
         SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"body", R"({"entries":[]})"}});
       },
       "error checking for newer release: no cli versions found"},
      {[&] {
         SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"body", R"({"entries":[{"version":"1.x"}]})"}});
       },
       "error checking for newer release: error parsing latest version: Invalid Semantic Version"},
  };
  for (auto& c : cases) {
    c.arrange();
    auto r = Run({"stop", "--install_dir", scratch_});
    EXPECT_EQ(r.code, 1);
    // Every such message ends with the two ways to skip the check.
    EXPECT_EQ(r.out, "Error checking for cli tool update: " + c.want +
                         " (to run without this check: --skip-update-check or VX_SKIP_UPDATE_CHECK=true)\n");
  }
  // For a body that is not JSON only the start of the message is pinned, since the parser's detail
  // follows it.
  SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"body", "{not json"}});
  auto r = Run({"check_update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error checking for cli tool update: error checking for newer release: "
                               "error downloading cli releases file: invalid JSON: "));
  // No case reaches Docker, because the failed check stops every command before it runs.
  EXPECT_TRUE(DockerCalls().empty());
}

TEST_F(ToolUpdateTest, RedirectIsFollowed) {
  PutBucketFile("moved/RELEASES", R"({"entries":[{"version":"200.0.0"}]})");
  // The route answers with a redirect to another bucket path; seeing 200.0.0, which exists only
  // there, proves the redirect was followed.
  SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"redirect", "/moved/RELEASES"}});
  auto r = Run({"stop"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Newer cli tool release available: 200.0.0\n"));
}

TEST_F(ToolUpdateTest, UnreachableBucketAndRefusedBaseUrl) {
  // Nothing listens on port 1 of the loopback address, so the download fails and the message
  // quotes the address that was tried.
  auto r = Run({"stop"}, {{"VX_RELEASE_BASE_URL", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error checking for cli tool update: error checking for newer release: "
                               "error downloading cli releases file: Get \"http://127.0.0.1:1/SelfHosted/"));
  // The tool refuses this base address and names VX_RELEASE_BASE_URL in its message.
  auto refused = Run({"stop"}, {{"VX_RELEASE_BASE_URL", "http://releases.example.com"}});
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.out, HasSubstr("VX_RELEASE_BASE_URL"));
}

}  // namespace
}  // namespace vexlo::e2e
