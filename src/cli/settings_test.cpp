/*
 * Checks how Settings picks an option's value: the command line first, then an environment
 * variable, then the default. It also checks variable names, boolean spellings, the errors
 * CheckVariables reports and option-name matching. Each test builds its Settings with make, whose
 * getenv answers from a map, so the process environment is never read and an empty variable can be
 * told apart from an unset one.
 */
#include "cli/settings.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace vexlo::cli {
namespace {

// Builds Settings from the three maps; the getenv lambda returns nullopt only for names absent
// from env, so {"VX_X", ""} reaches the code as a present but empty value.
Settings make(std::map<Opt, std::string> cmd, std::map<std::string, std::string> env,
              std::map<Opt, std::string> defaults) {
  Settings s;
  s.commandLine = std::move(cmd);
  s.defaults = std::move(defaults);
  // env is captured by value, so the lookup stays valid after the caller's map is gone.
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
  // With the command-line entry "/b" removed, the non-empty VX_INSTALL_DIR "/a" is used over the
  // default.
  s.commandLine.clear();
  EXPECT_EQ(GetString(s, Opt::InstallDir), "/a");
  // An empty variable counts as unset, so resolution falls through to "/default".
  s = make({}, {{"VX_INSTALL_DIR", ""}}, {{Opt::InstallDir, "/default"}});
  EXPECT_EQ(GetString(s, Opt::InstallDir), "/default");
  // Values are not trimmed: the surrounding spaces come back unchanged, and an empty defaults map
  // does not matter when the variable is set.
  s = make({}, {{"VX_INSTALL_DIR", "  /spaced  "}}, {});
  EXPECT_EQ(GetString(s, Opt::InstallDir), "  /spaced  ");
}

// The variable the help names is read; the hyphenated one older scripts export with
// env(1) still is when the other is unset or empty.
TEST(SettingsTest, VariableNamesUnderscoreFirstThenHyphen) {
  // Only NonInteractive has a second, hyphenated name, listed after the underscore one; EnvName
  // gives a single name.
  EXPECT_EQ(EnvNames(Opt::NonInteractive), (std::vector<std::string>{"VX_NON_INTERACTIVE", "VX_NON-INTERACTIVE"}));
  EXPECT_EQ(EnvNames(Opt::LetsEncryptEmail), std::vector<std::string>{"VX_LETS_ENCRYPT_EMAIL"});
  EXPECT_EQ(EnvName(Opt::SkipUpdateCheck), "VX_SKIP_UPDATE_CHECK");
  struct Case {
    std::map<std::string, std::string> env;
    bool want;
  } cases[] = {
      {{{"VX_NON_INTERACTIVE", "true"}}, true},
      {{{"VX_NON-INTERACTIVE", "true"}}, true},
      {{{"VX_NON_INTERACTIVE", "false"}, {"VX_NON-INTERACTIVE", "true"}}, false},
      {{{"VX_NON_INTERACTIVE", ""}, {"VX_NON-INTERACTIVE", "true"}}, true},
      {{}, false},
  };
  // Case three gives false because the non-empty underscore name is read first and the hyphen name
  // is not consulted; case four shows that an empty underscore value passes on to the hyphen name;
  // case five falls back to the default "false".
  for (const auto& c : cases) {
    EXPECT_EQ(GetBool(make({}, c.env, {{Opt::NonInteractive, "false"}}), Opt::NonInteractive), c.want) << c.env.size();
  }
}

// Only words that say true or false pass; the variable read is the one named.
TEST(SettingsTest, CheckVariablesRefusesOtherWords) {
  const std::map<Opt, std::string> defaults = {
      {Opt::Ssl, "false"}, {Opt::Postgres, "true"}, {Opt::NonInteractive, "false"}, {Opt::Domain, ""}};
  // Each error is a prefix of the real message: cases after the first long one stop at the colon,
  // checking only the quoted value and the variable actually read. In the last case the escape
  // byte is shown as \x1b in the message.
  struct Case {
    std::map<Opt, std::string> commandLine;
    std::map<std::string, std::string> env;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, {{"VX_SSL", "True"}, {"VX_POSTGRES", "0"}}, ""},
      {{}, {{"VX_SSL", ""}}, ""},                       // empty counts as unset
      {{}, {{"VX_DOMAIN", "yes"}}, ""},                 // a text option takes any text
      {{}, {{"VX_METRICS", "yes"}}, ""},                // not an option of this command
      {{{Opt::Ssl, "true"}}, {{"VX_SSL", "yes"}}, ""},  // the command line wins; the variable is not read
      {{},
       {{"VX_POSTGRES", "yes"}, {"VX_SSL", "yes"}},
       "invalid value \"yes\" for VX_SSL: accepted values are 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False"},
      {{}, {{"VX_POSTGRES", " true"}}, "invalid value \" true\" for VX_POSTGRES: "},
      {{}, {{"VX_NON-INTERACTIVE", "on"}}, "invalid value \"on\" for VX_NON-INTERACTIVE: "},
      {{},
       {{"VX_NON_INTERACTIVE", "no"}, {"VX_NON-INTERACTIVE", "true"}},
       "invalid value \"no\" for VX_NON_INTERACTIVE: "},
      {{}, {{"VX_SSL", "1\x1b[2J"}}, "invalid value \"1\\x1b[2J\" for VX_SSL: "},
  };
  for (const auto& c : cases) {
    auto checked = CheckVariables(make(c.commandLine, c.env, defaults));
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      // ASSERT ends the whole test when a case wrongly succeeds, so error() is never called on a
      // success value.
      ASSERT_FALSE(checked) << c.error;
      // substr with the expected length compares only the start of the message, leaving the list
      // of accepted words unchecked where it is omitted.
      EXPECT_EQ(checked.error().message.substr(0, c.error.size()), c.error);
    }
  }
}

// NamesOption takes either '_' or '-' as the separator but needs one and is case-sensitive.
// ResemblesOption also takes near misses ("instal_dir" drops a letter, "install-dri" swaps two)
// and the prefix "inst", but not an unrelated name or "".
TEST(SettingsTest, OptionNamesWithEitherSeparator) {
  const OptionDef installDir = OptionWithDefault(Opt::InstallDir, "");
  const OptionDef nonInteractive = OptionWithDefault(Opt::NonInteractive, "false");
  EXPECT_TRUE(NamesOption("install_dir", installDir));
  EXPECT_TRUE(NamesOption("install-dir", installDir));
  EXPECT_FALSE(NamesOption("installdir", installDir));
  EXPECT_FALSE(NamesOption("Install_dir", installDir));
  EXPECT_TRUE(NamesOption("non_interactive", nonInteractive));
  EXPECT_TRUE(ResemblesOption("instal_dir", installDir));
  EXPECT_TRUE(ResemblesOption("install-dri", installDir));
  EXPECT_TRUE(ResemblesOption("inst", installDir));
  EXPECT_FALSE(ResemblesOption("domain", installDir));
  EXPECT_FALSE(ResemblesOption("", installDir));
}

TEST(SettingsTest, BooleanForms) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(GetBool(make({}, {{"VX_SSL", t}}, {{Opt::Ssl, "false"}}), Opt::Ssl)) << t;
  }
  // The default here is "true", so a false result for "yes", "on" or " true" shows that a non-true
  // word reads as false rather than falling back to the default.
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False", "yes", "on", " true"}) {
    EXPECT_FALSE(GetBool(make({}, {{"VX_SSL", f}}, {{Opt::Ssl, "true"}}), Opt::Ssl)) << f;
  }
}

}  // namespace
}  // namespace vexlo::cli
