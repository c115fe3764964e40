// The command tree as an administrator meets it: help, version, parse errors, completion.
#include <gmock/gmock.h>

#include "e2e/harness.hpp"

namespace vexlo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Adds nothing to E2eTest; every test drives the tool through Run and reads code, out and err from
// its result.
class CliTest : public E2eTest {};

TEST_F(CliTest, RootWithoutCommandPrintsHelp) {
  // No arguments, both help options and the help command all print the root help, exit 0 and write
  // nothing to stderr.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"help"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith("Install, update, and manage the Vexlo self-host stack with this cli tool.\n"
                                  "Check out our documentation at " VEXLO_TEST_DOCS_URL " for more information.\n"));
    for (const char* line :
         {"  check_update        Check if update for Vexlo self-host stack is available",
          "  install             Install Vexlo self-host stack",
          "  restart_vx_backend  Restart the vx_backend container",
          "  start               Starts the Vexlo self-host stack",
          "  stop                Stops the Vexlo self-host stack without data removal",
          "  update              Update Vexlo self-host stack", "  help                Help about any command",
          "  completion          Generate the autocompletion script for the specified shell"})
      EXPECT_THAT(r.out, HasSubstr(std::string(line) + "\n"));
  }
  // This is checked after all four runs, so none of them reached what BucketRequests records.
  EXPECT_TRUE(BucketRequests().empty()) << "help must not contact the bucket";
}

TEST_F(CliTest, CommandHelpShowsLongDescriptionAndOptions) {
  auto r = Run({"check_update", "--help"});
  EXPECT_EQ(r.code, 0);
  // The long description keeps its tab-indented lines exactly, including the lines that hold only
  // "\t".
  EXPECT_THAT(r.out, StartsWith("Check if an update for the Vexlo docker-compose self-host stack for e.g.\n\t\n\t- "
                                "VX-Backend\n\t- VX-Client\n\t- Compose Files\n\t\n\tis available\n"));
  EXPECT_THAT(r.out, HasSubstr("--install_dir string"));
  // check_update defaults non-interactive to true, so its help shows "(default true)".
  EXPECT_THAT(r.out,
              HasSubstr("Enable non-interactive mode for the installation (env VX_NON_INTERACTIVE) (default true)"));
  EXPECT_THAT(r.out, HasSubstr("-h, --help"));
  EXPECT_THAT(r.out, HasSubstr("help for check_update"));

  auto viaHelp = Run({"help", "check_update"});
  EXPECT_EQ(viaHelp.code, 0);
  // The help command must print the very same text as --help.
  EXPECT_EQ(viaHelp.out, r.out);

  auto start = Run({"start", "-h"});
  // The newline right after the text shows that start prints no default for the same option.
  EXPECT_THAT(start.out, HasSubstr("Enable non-interactive mode for the installation (env VX_NON_INTERACTIVE)\n"));
  // --domain is an install option, so start's help must not list it.
  EXPECT_THAT(start.out, Not(HasSubstr("--domain")));
}

TEST_F(CliTest, VersionOnRootOnly) {
  for (const char* flag : {"--version", "-v"}) {
    auto r = Run({flag});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "vexlo-cli version " VEXLO_TEST_CLI_VERSION ", commit: " VEXLO_TEST_COMMIT "\n");
  }
  // Version is a root flag only: after a command, or with a command after it, it is a parse error
  // that puts start's usage on stderr.
  for (const auto& args : std::vector<std::vector<std::string>>{{"start", "--version"}, {"-v", "start"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Usage:\n  vexlo-cli start [flags]"));
  }
  // Help before the command word is that command's help.
  auto help = Run({"--help", "stop"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, StartsWith("Stops the Vexlo self-host stack and removes its containers."));
}

TEST_F(CliTest, ParseErrorsGoToStandardErrorWithExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"start", "--domain", "example"}, "--domain"},          // belongs to install only
      {{"start", "--instal_dir", "/srv/vx"}, "--instal_dir"},  // a typo
      {{"install", "--ssl=yes"}, "yes"},                       // malformed boolean
      {{"install", "--minio="}, "--minio"},                    // empty boolean
      {{"start", "--install_dir"}, "--install_dir"},           // text option without value
      {{"strat"}, "unknown command \"strat\" for \"vexlo-cli\""},
      {{"--bogus"}, "--bogus"},
  };
  // Each case must exit 1 with nothing on stdout and name the offending word on stderr; failure
  // messages are labeled by the first argument.
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.mentions));
  }
  auto typo = Run({"strat"});
  // A near-miss command gets a suggestion and a pointer to the root help.
  EXPECT_THAT(typo.err, HasSubstr("Did you mean this?\n\tstart\n"));
  EXPECT_THAT(typo.err, HasSubstr("Run 'vexlo-cli --help' for usage."));
  auto badOption = Run({"stop", "--domain", "x"});
  // An option that stop does not have brings up stop's usage.
  EXPECT_THAT(badOption.err, HasSubstr("Usage:\n  vexlo-cli stop [flags]"));
  // This is checked after every parse error, so none of them started a command's work.
  EXPECT_TRUE(BucketRequests().empty()) << "a parse error must not run the command";
}

TEST_F(CliTest, CompletionScripts) {
  // Each script must name the tool, a command and an install-only option, so it covers the whole
  // command tree.
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    auto r = Run({"completion", shell});
    EXPECT_EQ(r.code, 0) << shell;
    EXPECT_THAT(r.out, HasSubstr("vexlo-cli")) << shell;
    EXPECT_THAT(r.out, HasSubstr("restart_vx_backend")) << shell;
    EXPECT_THAT(r.out, HasSubstr("lets_encrypt_email")) << shell;
  }
  // An unsupported shell is an error, while completion alone prints its help and exits 0.
  EXPECT_EQ(Run({"completion", "tcsh"}).code, 1);
  auto help = Run({"completion"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("bash"));
}

// The bash script completes in a real bash.
TEST_F(CliTest, BashCompletionCompletesCommandsAndOptions) {
  // The script sources the generated bash completion and calls _vexlo_cli as bash would, with
  // COMP_WORDS set to the words and COMP_CWORD to the last index, then prints COMPREPLY.
  std::string script = scratch_ + "/complete.sh";
  WriteText(script,
            "source <(\"$VX_CLI\" completion bash)\n"
            "complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=(); _vexlo_cli; "
            "echo \"${COMPREPLY[*]}\"; }\n"
            "complete_words vexlo-cli st\n"
            "complete_words vexlo-cli install --me\n"
            "complete_words vexlo-cli stop --\n"
            "complete_words vexlo-cli completion z\n"
            "complete -p vexlo-cli\n");
  // PATH is narrowed and the tool is passed in VX_CLI, so only the built binary is used.
  auto r = RunProgram({"/bin/bash", script}, {{"PATH", "/usr/bin:/bin"}, {"VX_CLI", VEXLO_CLI_PATH}}, scratch_,
                      std::nullopt);
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = Lines(r.out);
  // The output holds four completions and the line from complete -p.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "start status stop");
  EXPECT_EQ(lines[1], "--metrics");
  EXPECT_EQ(lines[2], "--install_dir --non-interactive --skip-update-check --help");
  EXPECT_EQ(lines[3], "zsh");
  // "-F _vexlo_cli" shows that the function is registered for vexlo-cli.
  EXPECT_THAT(lines[4], HasSubstr("-F _vexlo_cli vexlo-cli"));
}

}  // namespace
}  // namespace vexlo::e2e
