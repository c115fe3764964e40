#include "cli/settings.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace vexlo::cli {
namespace {

Settings Make(std::map<std::string, std::string> cmd, std::map<std::string, std::string> env,
              std::map<std::string, std::string> defaults) {
  Settings s;
  s.commandLine = std::move(cmd);
  s.defaults = std::move(defaults);
  s.getenv = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return s;
}

TEST(SettingsTest, CommandLineThenNonEmptyVariableThenDefault) {
  auto s = Make({{"install_dir", "/b"}}, {{"VX_INSTALL_DIR", "/a"}}, {{"install_dir", ""}});
  EXPECT_EQ(GetString(s, "install_dir"), "/b");
  s.commandLine.clear();
  EXPECT_EQ(GetString(s, "install_dir"), "/a");
  s = Make({}, {{"VX_INSTALL_DIR", ""}}, {{"install_dir", "/default"}});
  EXPECT_EQ(GetString(s, "install_dir"), "/default");
  s = Make({}, {{"VX_INSTALL_DIR", "  /spaced  "}}, {});
  EXPECT_EQ(GetString(s, "install_dir"), "  /spaced  ");
}

TEST(SettingsTest, VariableNameKeepsHyphen) {
  EXPECT_EQ(EnvName("non-interactive"), "VX_NON-INTERACTIVE");
  EXPECT_EQ(EnvName("lets_encrypt_email"), "VX_LETS_ENCRYPT_EMAIL");
  auto s = Make({}, {{"VX_NON_INTERACTIVE", "true"}}, {{"non-interactive", "false"}});
  EXPECT_FALSE(GetBool(s, "non-interactive"));
  s = Make({}, {{"VX_NON-INTERACTIVE", "true"}}, {{"non-interactive", "false"}});
  EXPECT_TRUE(GetBool(s, "non-interactive"));
}

TEST(SettingsTest, BooleanForms) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(GetBool(Make({}, {{"VX_SSL", t}}, {{"ssl", "false"}}), "ssl")) << t;
    EXPECT_TRUE(IsBoolText(t));
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False", "yes", "on", " true"}) {
    EXPECT_FALSE(GetBool(Make({}, {{"VX_SSL", f}}, {{"ssl", "true"}}), "ssl")) << f;
  }
  EXPECT_FALSE(IsBoolText("yes"));
}

TEST(ValidateDefaultTest, Cases) {
  struct Case {
    bool nonInteractive;
    std::string dir;
    std::vector<std::string> input;
    std::string want;       // directory on success
    std::string wantError;  // error text on failure
    std::string wantOut;
  } cases[] = {
      {true, "/given", {}, "/given", "", ""},
      {false, " /untrimmed ", {}, " /untrimmed ", "", ""},
      {true, "", {}, "", "install directory is required in non-interactive mode", ""},
      {false, "", {"  /srv/vx \t\n"}, "/srv/vx", "", "Enter install directory: "},
      {false, "", {"   \n"}, "", "install directory is required", "Enter install directory: "},
      {false, "", {"\n"}, "", "install directory is required", "Enter install directory: "},
      {false, "", {"/srv/partial"}, "", "EOF", "Enter install directory: Error reading install directory: EOF\n"},
      {false, "", {}, "", "EOF", "Enter install directory: Error reading install directory: EOF\n"},
  };
  for (const auto& c : cases) {
    testing::FakeIo fake;
    for (const auto& l : c.input) fake.term.input.push_back(l);
    auto got = ValidateDefault(fake.io(), c.nonInteractive, c.dir);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.wantError);
    }
    EXPECT_EQ(fake.term.output, c.wantOut);
  }
}

}  // namespace
}  // namespace vexlo::cli
