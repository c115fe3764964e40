// Where settings come from: command line, then non-empty VX_ variables, then defaults.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// No compose file is needed here; the cases only look at the tool's output and the config it
// writes.
class SettingsTest : public E2eTest {};

// check_update names the directory it looked in, which shows which setting won.
TEST_F(SettingsTest, InstallDirPrecedence) {
  // Cases: the command line beats VX_INSTALL_DIR; the last repeated option wins; the variable is
  // used verbatim with its spaces; an empty variable counts as unset; prompted input is trimmed; a
  // blank answer is refused; input without a line end gives EOF; and --install-dir with a hyphen
  // is accepted too.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> input;
    std::string want;
  } cases[] = {
      {{"check_update", "--install_dir", "/b"}, {{"VX_INSTALL_DIR", "/a"}}, {}, "open /b/docker-compose.yaml"},
      {{"check_update", "--install_dir=/b", "--install_dir", "/c"}, {}, {}, "open /c/docker-compose.yaml"},
      {{"check_update"}, {{"VX_INSTALL_DIR", "/a"}}, {}, "open /a/docker-compose.yaml"},
      {{"check_update"}, {{"VX_INSTALL_DIR", " /a "}}, {}, "open  /a /docker-compose.yaml"},  // untrimmed
      {{"check_update"}, {{"VX_INSTALL_DIR", ""}}, {}, "install directory is required in non-interactive mode"},
      // The help text's VX_NON_INTERACTIVE is read, and so is VX_NON-INTERACTIVE.
      {{"check_update"}, {{"VX_NON_INTERACTIVE", "false"}}, {" /u\n"}, "open /u/docker-compose.yaml"},
      {{"check_update"}, {{"VX_NON-INTERACTIVE", "false"}}, {"  /p  \n"}, "open /p/docker-compose.yaml"},
      {{"check_update", "--non-interactive=false"}, {}, {"\t/q\n"}, "open /q/docker-compose.yaml"},
      {{"check_update", "--non-interactive=false"},
       {},
       {"   \n"},
       "Error checking for update: install directory is required\n"},
      {{"check_update", "--non-interactive=false"},
       {},
       {"/no-line-end"},
       "Enter install directory: Error reading install directory: EOF\nError checking for update: EOF\n"},
      {{"check_update", "--install-dir", "/h"}, {{"VX_INSTALL_DIR", "/a"}}, {}, "open /h/docker-compose.yaml"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args, c.env, c.input);
    // Every case exits 1, since none of these directories holds a compose file; the error text
    // reveals which directory was chosen.
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, StartsWith("Checking for update...\n"));
    EXPECT_THAT(r.out, HasSubstr(c.want)) << c.args.size();
  }
}

TEST_F(SettingsTest, BooleanVariablesAndLoneOptions) {
  PublishRelease({.encryption = Encryption::None});
  // VX_ booleans read f, 0, F and False as false and 1 and true as true; a command-line value
  // still beats the variable, and an option with no value means true.
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{}, {{"VX_SSL", "f"}, {"VX_MINIO", "0"}}, R"("ssl":false,"lets_encrypt":false,"minio":false,"postgres":true)"},
      {{}, {{"VX_SSL", "1"}, {"VX_LETS_ENCRYPT", "F"}}, R"("ssl":true,"lets_encrypt":false,"minio":true)"},
      {{"--ssl=false"}, {{"VX_SSL", "true"}}, R"("ssl":false,)"},
      {{"--minio"}, {{"VX_MINIO", "false"}}, R"("minio":true,)"},  // a lone option is true
      {{"--metrics"}, {{"VX_POSTGRES", "False"}}, R"("postgres":false,"metrics":true})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own directory, so one install's config.json cannot satisfy a later case's
    // check.
    std::string dir = scratch_ + "/stack" + std::to_string(n++);
    std::vector<std::string> args = {"install", "--install_dir", dir, "--domain", "vx", "--non-interactive"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args, c.env);
    ASSERT_EQ(r.code, 0) << r.out;
    // n has already been incremented, so the failure label counts cases from 1.
    EXPECT_THAT(ReadText(dir + "/config.json"), HasSubstr(c.want)) << n;
  }
}

}  // namespace
}  // namespace vexlo::e2e
