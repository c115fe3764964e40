#include "cli/settings.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace vexlo::cli {
namespace {

Settings make(std::map<Opt, std::string> cmd, std::map<std::string, std::string> env,
              std::map<Opt, std::string> defaults) {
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
  auto s = make({{Opt::InstallDir, "/b"}}, {{"VX_INSTALL_DIR", "/a"}}, {{Opt::InstallDir, ""}});
  EXPECT_EQ(GetString(s, Opt::InstallDir), "/b");
  s.commandLine.clear();
  EXPECT_EQ(GetString(s, Opt::InstallDir), "/a");
  s = make({}, {{"VX_INSTALL_DIR", ""}}, {{Opt::InstallDir, "/default"}});
  EXPECT_EQ(GetString(s, Opt::InstallDir), "/default");
  s = make({}, {{"VX_INSTALL_DIR", "  /spaced  "}}, {});
  EXPECT_EQ(GetString(s, Opt::InstallDir), "  /spaced  ");
}

TEST(SettingsTest, VariableNameKeepsHyphen) {
  EXPECT_EQ(EnvName(Opt::NonInteractive), "VX_NON-INTERACTIVE");
  EXPECT_EQ(EnvName(Opt::LetsEncryptEmail), "VX_LETS_ENCRYPT_EMAIL");
  auto s = make({}, {{"VX_NON_INTERACTIVE", "true"}}, {{Opt::NonInteractive, "false"}});
  EXPECT_FALSE(GetBool(s, Opt::NonInteractive));
  s = make({}, {{"VX_NON-INTERACTIVE", "true"}}, {{Opt::NonInteractive, "false"}});
  EXPECT_TRUE(GetBool(s, Opt::NonInteractive));
}

TEST(SettingsTest, BooleanForms) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(GetBool(make({}, {{"VX_SSL", t}}, {{Opt::Ssl, "false"}}), Opt::Ssl)) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False", "yes", "on", " true"}) {
    EXPECT_FALSE(GetBool(make({}, {{"VX_SSL", f}}, {{Opt::Ssl, "true"}}), Opt::Ssl)) << f;
  }
}

}  // namespace
}  // namespace vexlo::cli
