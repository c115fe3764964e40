// The tool as administrators use it, at a terminal and from scripts (cron,
// configuration management, CI): each case is one where a command could report
// success for work it did not do, or a setting could silently mean something else.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/docker_stack_fixture.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The value of NAME= in an .env text; "<missing>" when there is no such line.
std::string envValue(const std::string& env, const std::string& name) {
  for (const auto& line : Lines(env))
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "<missing>";
}

const std::string kBoolWords = "accepted values are 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False";

class OperatorTest : public StackTest {
 protected:
  std::string target() const { return scratch_ + "/new-stack"; }
};

// Settings a command would misread stop it before anything runs: no request, no
// Docker call, no folder; the reason on standard error.
TEST_F(OperatorTest, SettingsThatWouldMeanSomethingElseStopEverything) {
  const std::vector<std::string> install = {"install", "--non-interactive", "--install_dir",
                                            target(),  "--domain",          "vx.example.org"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {install,
       {{"VX_POSTGRES", "yes"}, {"VX_SSL", "yes"}},
       "Error: invalid value \"yes\" for VX_SSL: " + kBoolWords + "\n"},
      {install, {{"VX_POSTGRES", "yes"}}, "Error: invalid value \"yes\" for VX_POSTGRES: " + kBoolWords + "\n"},
      {{"check_update", "--install_dir", installDir_},
       {{"VX_NON-INTERACTIVE", "on"}},
       "Error: invalid value \"on\" for VX_NON-INTERACTIVE: " + kBoolWords + "\n"},
      {with(install, {"--minio", "false", "--postgres", "no"}),
       {},
       "Error: unexpected argument \"false\"\nboolean options take a value only after '=': --minio=false\n"
       "Usage:\n  vexlo-cli install [flags]\n"},
      {with(install, {"--postgres", "no"}),
       {},
       "Error: unexpected argument \"no\"\nboolean options take a value only after '=': --postgres=false\n"},
      {with(install, {"--ssl", "maybe"}),
       {},
       "Error: unexpected argument \"maybe\"\nboolean options take a value only after '=': --ssl=true or "
       "--ssl=false\n"},
      {{"check_update", "--install_dir", installDir_, "now"}, {}, "Error: unexpected argument \"now\"\nUsage:\n"},
      {{"start", "--instal-dir", installDir_},
       {},
       "Error: unknown flag: --instal-dir\n\nDid you mean this?\n\t--install_dir\n\nUsage:\n  vexlo-cli start "
       "[flags]\n"},
      {with(install, {"--domian", "vx"}), {}, "Error: unknown flag: --domian\n\nDid you mean this?\n\t--domain\n\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args, c.env);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_THAT(r.err, StartsWith(c.err));
  }
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(BucketRequests().empty());
  EXPECT_TRUE(DockerCalls().empty());
}

// The variable a POSIX shell can export, and options spelled with hyphens.
TEST_F(OperatorTest, SettingsSpelledTheWayScriptsSpellThem) {
  PublishRelease({.encryption = Encryption::None});
  auto r = Run({"install", "--install-dir", target(), "--domain", "vx.example.org", "--ssl", "--lets-encrypt-email",
                "ops@example.org", "--lets-encrypt=true"},
               {{"VX_NON_INTERACTIVE", "true"}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(envValue(ReadText(target() + "/.env"), "LETS_ENCRYPT_EMAIL"), "ops@example.org");
  EXPECT_THAT(ReadText(target() + "/config.json"), StartsWith(R"({"compose_config":{"ssl":true,"lets_encrypt":true,)"));
}

}  // namespace
}  // namespace vexlo::e2e
