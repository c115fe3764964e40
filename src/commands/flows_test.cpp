// The install and update flows over the fake seams: a real package from the release
// fixture served by the fake bucket, docker answered by the fake runner. These reach
// what the end-to-end tests cannot place exactly: an interrupt between two steps,
// which steps an update runs, and what a failing step leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>
#include <filesystem>

#include "commands/commands.hpp"
#include "platform/files.hpp"
#include "support/fakes.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_packages.hpp"

namespace vexlo::commands {
namespace {

namespace fs = std::filesystem;
using release::testing::EnvGuard;
using testing::FakeHttpClient;
using testing::FakeIo;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScratchDir;

constexpr const char* kBase = "https://bucket.test";
constexpr const char* kPassword = "flow-test-package-password";

// The verb of a docker call as the fake sees it: "load", "compose-probe", "config", ...
std::string verbOf(const ProcessSpec& request) {
  if (request.argv.size() == 3 && request.argv[0] == "sh") return "compose-probe";
  if (request.argv.size() > 1 && request.argv[1] == "load") return "load";
  for (const auto& a : request.argv) {
    if (a == "config" || a == "ps" || a == "up" || a == "stop" || a == "down") return a;
  }
  return request.argv.empty() ? "" : request.argv[0];
}

class FlowTest : public ::testing::Test {
 protected:
  EnvGuard baseUrl{"VX_RELEASE_BASE_URL", std::string(kBase)};
  EnvGuard password{"VX_ZIP_PASSWORD", std::string(kPassword)};
  ScratchDir scratch;
  std::string dir = scratch.path() + "/stack";
  FakeIo fake;
  std::vector<std::string> verbs;
  std::map<std::string, std::function<ProcessResult()>> answers;
  std::string index = "{\"entries\":[";

  void SetUp() override {
    fake.proc.handler = [this](const ProcessSpec& request) {
      std::string verb = verbOf(request);
      verbs.push_back(verb);
      if (auto it = answers.find(verb); it != answers.end()) return it->second();
      ProcessResult r;
      if (verb == "compose-probe") r.out = "Docker Compose version v2.24.6\n";
      if (verb == "config") r.out = "name: compose\nservices: {}\n";
      return r;
    };
  }

  // Builds a package of the release fixture with 7z and publishes it as the latest release.
  VersionInfo Publish(const std::string& pgk, const std::string& backend, const std::string& config,
                      const std::string& client) {
    const std::string tree = scratch.path() + "/pkg-" + pgk;
    fs::copy(testing::FixturePath("release"), tree, fs::copy_options::recursive);
    testing::PutFile(tree + "/images/vx-self-hosted_" + backend + ".tar", "image " + backend);
    const std::string zip = scratch.path() + "/vx-self-hosted_" + pgk + ".zip";
    release::testing::Sh("cd '" + tree + "' && 7z a -tzip -mem=AES256 -p'" + kPassword + "' '" + zip +
                         "' . >/dev/null");
    VersionInfo info{pgk,    client,         backend,
                     config, "notes " + pgk, release::testing::Sh("sha256sum '" + zip + "'").substr(0, 64)};
    FakeHttpClient::Canned package;
    package.body = testing::GetFile(zip);
    package.contentLength = std::to_string(package.body.size());
    fake.http.responses[std::string(kBase) + "/SelfHosted/vx-self-hosted/vx-self-hosted_" + pgk + ".zip"] = package;
    if (index.back() == '}') index += ",";
    index += "{\"pgk\":\"" + pgk + "\",\"client\":\"" + client + "\",\"backend\":\"" + backend + "\",\"config\":\"" +
             config + "\",\"changelog\":\"notes\",\"hash\":\"" + info.Hash + "\"}";
    FakeHttpClient::Canned list;
    list.body = index + "]}";
    fake.http.responses[std::string(kBase) + "/SelfHosted/vx-self-hosted/RELEASES"] = list;
    return info;
  }

  InstallOptions NonInteractiveInstall() {
    InstallOptions o;
    o.common = {.installDir = dir, .nonInteractive = true};
    o.domain = "vx.example.org";
    return o;
  }

  bool TempFolderLeft() {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("vx_tmp", 0) == 0) return true;
    return false;
  }
};

TEST_F(FlowTest, InstallRunsItsStepsInOrder) {
  Publish("1.0.0", "1.0.0", "1.0.0", "1.0.0");
  auto st = install(fake.io(), NonInteractiveInstall());
  ASSERT_TRUE(st) << st.error().message << "\n" << fake.term.output;
  EXPECT_EQ(verbs, (std::vector<std::string>{"load", "compose-probe", "config"}));
  EXPECT_THAT(fake.term.output, HasSubstr("Creating environment file...\nGenerating data directories...\n"
                                          "Generating client update directory...\nInstallation complete.\n"));
  EXPECT_TRUE(testing::Exists(dir + "/.env"));
  EXPECT_THAT(testing::GetFile(dir + "/config.json"), HasSubstr("\"pgk\":\"1.0.0\""));
  EXPECT_FALSE(TempFolderLeft());
}

TEST_F(FlowTest, InterruptDuringAStepEndsTheInstallBeforeTheNextStep) {
  Publish("1.0.0", "1.0.0", "1.0.0", "1.0.0");
  // SIGINT arrives while docker loads the image; the load itself succeeds.
  answers["load"] = [] {
    std::raise(SIGINT);
    return ProcessResult{};
  };
  auto st = install(fake.io(), NonInteractiveInstall());
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsInterruption(st.error()));
  EXPECT_EQ(st.error().message, "interrupted");
  EXPECT_EQ(verbs, (std::vector<std::string>{"load"}));
  // This run made the directory, so undoing the install removes it.
  EXPECT_THAT(fake.term.output, ::testing::EndsWith("Loading Docker image ...\nRestored " + dir +
                                                    " to how it was before the install.\n"));
  EXPECT_FALSE(testing::Exists(dir));
}

TEST_F(FlowTest, UpdateRenewsOnlyWhatIsNewerAndRecordsTheRelease) {
  Publish("1.0.0", "1.0.0", "1.0.0", "1.0.0");
  ASSERT_TRUE(install(fake.io(), NonInteractiveInstall()));
  Publish("1.1.0", "1.1.0", "1.0.0", "1.0.0");  // a new backend only
  const std::string compose = testing::GetFile(dir + "/docker-compose.yaml");
  verbs.clear();
  fake.term.output.clear();

  auto st = update(fake.io(), {.installDir = dir, .nonInteractive = true});
  ASSERT_TRUE(st) << st.error().message << "\n" << fake.term.output;
  EXPECT_EQ(verbs, (std::vector<std::string>{"compose-probe", "ps", "load"}));
  EXPECT_THAT(fake.term.output, HasSubstr("Installing new Docker image...\n"));
  EXPECT_THAT(fake.term.output, Not(HasSubstr("Updating configuration files...")));
  EXPECT_EQ(testing::GetFile(dir + "/docker-compose.yaml"), compose);
  EXPECT_THAT(testing::GetFile(dir + "/config.json"), HasSubstr("\"pgk\":\"1.1.0\",\"client\":\"1.0.0\""));
  EXPECT_FALSE(TempFolderLeft());
}

TEST_F(FlowTest, AFailingUpdateStepIsPrintedWithItsLabelAndRestoresTheRelease) {
  Publish("1.0.0", "1.0.0", "1.0.0", "1.0.0");
  ASSERT_TRUE(install(fake.io(), NonInteractiveInstall()));
  Publish("2.0.0", "1.0.0", "2.0.0", "1.0.0");  // a new configuration only
  const std::string record = testing::GetFile(dir + "/config.json");
  const std::string composeFile = testing::GetFile(dir + "/docker-compose.yaml");
  answers["config"] = [] {
    ProcessResult r;
    r.status = Fail("exit status 15");
    return r;
  };
  fake.term.output.clear();

  auto st = update(fake.io(), {.installDir = dir, .nonInteractive = true});
  ASSERT_FALSE(st);
  EXPECT_FALSE(IsInterruption(st.error()));
  EXPECT_THAT(fake.term.output,
              ::testing::EndsWith("Recreating docker-compose file...\n"
                                  "Error recreating compose file: failed to execute docker-compose: exit status 15\n"
                                  "Update failed; restored release 1.0.0.\n"));
  EXPECT_EQ(testing::GetFile(dir + "/config.json"), record);
  EXPECT_EQ(testing::GetFile(dir + "/docker-compose.yaml"), composeFile);
  EXPECT_FALSE(testing::Exists(dir + "/.vx_update.json"));
  EXPECT_FALSE(TempFolderLeft());
}

// Fresh secrets and the package password are in memory all through install and
// update: the process is not dumpable meanwhile, and is again afterwards.
TEST_F(FlowTest, InstallAndUpdateAreNotDumpableWhileTheyRun) {
  std::vector<int> dumpable;
  fake.proc.handler = [&, answer = fake.proc.handler](const ProcessSpec& request) {
    dumpable.push_back(::prctl(PR_GET_DUMPABLE));
    return answer(request);
  };
  Publish("1.0.0", "1.0.0", "1.0.0", "1.0.0");
  ASSERT_TRUE(install(fake.io(), NonInteractiveInstall()));
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
  Publish("2.0.0", "2.0.0", "2.0.0", "2.0.0");
  ASSERT_TRUE(update(fake.io(), {.installDir = dir, .nonInteractive = true}));
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);

  ASSERT_THAT(dumpable, ::testing::SizeIs(::testing::Ge(5u)));
  EXPECT_THAT(dumpable, ::testing::Each(0));
}

// Output that can no longer be written (standard output closed by its reader) ends
// the flow at the next step like a failure, and the temporary directory goes.
TEST_F(FlowTest, OutputThatCannotBeWrittenEndsTheInstall) {
  Publish("1.0.0", "1.0.0", "1.0.0", "1.0.0");
  answers["load"] = [this] {
    fake.term.outputFailure = Error{"write /dev/stdout: broken pipe"};
    return ProcessResult{};
  };

  auto st = install(fake.io(), NonInteractiveInstall());

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "write /dev/stdout: broken pipe");
  EXPECT_FALSE(IsInterruption(st.error()));
  EXPECT_EQ(verbs, (std::vector<std::string>{"load"}));
  EXPECT_THAT(fake.term.output, ::testing::EndsWith("Error writing output: write /dev/stdout: broken pipe\n"
                                                    "Restored " +
                                                    dir + " to how it was before the install.\n"));
  // The install made the directory, so undoing it removes the directory, temporary
  // folder and all.
  EXPECT_FALSE(testing::Exists(dir));
}

}  // namespace
}  // namespace vexlo::commands
