// The tool as administrators use it, at a terminal and from scripts (cron,
// configuration management, CI): each case is one where a command could report
// success for work it did not do, or a setting could silently mean something else.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <random>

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

// The pieces between separators.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  // Starting with one empty piece means text without a separator comes back whole, and a leading
  // separator gives an empty first piece: "\rA\rB" becomes "", "A", "B".
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == separator)
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  return pieces;
}

// The exact list every boolean refusal names; words such as yes or on are not in it.
const std::string kBoolWords = "accepted values are 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False";

class OperatorTest : public StackTest {
 protected:
  // A folder apart from the fixture's installDir_, so installs here never touch the existing
  // stack's directory.
  std::string target() const { return scratch_ + "/new-stack"; }
};

// Settings a command would misread stop it before anything runs: no request, no
// Docker call, no folder; the reason on standard error.
TEST_F(OperatorTest, SettingsThatWouldMeanSomethingElseStopEverything) {
  const std::vector<std::string> install = {"install", "--non-interactive", "--install_dir",
                                            target(),  "--domain",          "vx.example.org"};
  // Takes args by value, so each case gets its own extended copy and install stays unchanged.
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  // The first case sets two bad variables and only VX_SSL is reported; with VX_POSTGRES alone,
  // that one is. A space-separated boolean value is refused at the first stray word ("false", not
  // "no"), and a misspelt flag gets a suggestion.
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
    // Standard output stays empty because the refusal comes before the command prints anything;
    // StartsWith leaves room for the usage text after the reason.
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_THAT(r.err, StartsWith(c.err));
  }
  // After all cases there is no install folder, no bucket request and no Docker call, so none of
  // the refused commands did any work.
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(BucketRequests().empty());
  EXPECT_TRUE(DockerCalls().empty());
}

// The variable a POSIX shell can export, and options spelled with hyphens.
TEST_F(OperatorTest, SettingsSpelledTheWayScriptsSpellThem) {
  PublishRelease({.encryption = Encryption::None});
  // Hyphenated spellings of the underscore options, and VX_NON_INTERACTIVE with an underscore, are
  // accepted alongside the spellings used elsewhere.
  auto r = Run({"install", "--install-dir", target(), "--domain", "vx.example.org", "--ssl", "--lets-encrypt-email",
                "ops@example.org", "--lets-encrypt=true"},
               {{"VX_NON_INTERACTIVE", "true"}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(envValue(ReadText(target() + "/.env"), "LETS_ENCRYPT_EMAIL"), "ops@example.org");
  // --lets-encrypt=true with --ssl is recorded true.
  EXPECT_THAT(ReadText(target() + "/config.json"), StartsWith(R"({"compose_config":{"ssl":true,"lets_encrypt":true,)"));
}

// A newer tool release stops the command with exit code 1: scripts see it did not
// run. The check can be skipped, which the output says in one line, and its failure
// says how.
TEST_F(OperatorTest, ToolUpdateCheckNeverTrapsAnOperator) {
  WriteComposeFile();
  // The index lists a tool release far above the running one, so the check finds a newer release.
  SetCliReleases({"100.0.0"});
  const std::string notice =
      "Newer cli tool release available: 100.0.0\nPlease download the latest version: " + BucketUrl() +
      "/SelfHosted/vx-self-hosted-cli/vx-self-hosted-cli-linux-amd64\n";
  const std::string skipped = "Skipping the check for a newer cli tool release.\n";
  const std::string stopped =
      "Stopping Vexlo self-host stack...\n"
      "Removing Vexlo self-host stack containers...\n"
      "compose down done\n"
      "compose down progress\n"
      "Vexlo self-host stack containers removed successfully\n";
  // Port 1 on loopback, where the request fails, so only a skipped check lets the command go on.
  const std::string unreachable = "http://127.0.0.1:1";
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    int code;
    std::string out;  // a trailing "*" matches any rest of the line
    bool asksBucket;
  };
  // An explicit --skip-update-check=false outranks VX_SKIP_UPDATE_CHECK=true, and a skipped check
  // never contacts even the unreachable URL; the unreachable bucket itself stops the command.
  const std::vector<Case> cases = {
      {{}, {}, 1, notice, true},
      {{"--skip-update-check"}, {}, 0, skipped + stopped, false},
      {{}, {{"VX_SKIP_UPDATE_CHECK", "true"}}, 0, skipped + stopped, false},
      {{"--skip-update-check=false"}, {{"VX_SKIP_UPDATE_CHECK", "true"}}, 1, notice, true},
      {{"--skip-update-check"}, {{"VX_RELEASE_BASE_URL", unreachable}}, 0, skipped + stopped, false},
      {{},
       {{"VX_RELEASE_BASE_URL", unreachable}},
       1,
       "Error checking for cli tool update: error checking for newer release: error downloading cli releases file: "
       "Get \"http://127.0.0.1:1/SelfHosted/vx-self-hosted-cli/RELEASES\": *",
       false},
  };
  for (const auto& c : cases) {
    ClearDockerCalls();
    ClearBucketRequests();
    std::vector<std::string> args = {"stop", "--install_dir", installDir_};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args, c.env);
    EXPECT_EQ(r.code, c.code) << r.out;
    // The transport error text after the URL varies, so only its start is fixed; the line must end
    // with the hint on how to skip the check and stay a single line.
    if (c.out.ends_with("*")) {
      EXPECT_THAT(r.out, StartsWith(c.out.substr(0, c.out.size() - 1)));
      EXPECT_THAT(
          r.out, testing::EndsWith(" (to run without this check: --skip-update-check or VX_SKIP_UPDATE_CHECK=true)\n"));
      EXPECT_EQ(Lines(r.out).size(), 1u);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    // A command that goes ahead makes two compose runs; one stopped by the check makes none.
    EXPECT_EQ(ComposeRuns().size(), c.code == 0 ? 2u : 0u) << r.out;
    // Whether the bucket was asked must match the case exactly, in both directions.
    EXPECT_EQ(!BucketRequests().empty(), c.asksBucket) << r.out;
  }
}

// A bucket that accepts the connection and never answers holds every command up for
// 30 seconds at most (the transfer stall limit alone would wait 120).
TEST_F(OperatorTest, StalledBucketHoldsTheToolCheckUpThirtySecondsAtMost) {
  WriteComposeFile();
  // The index request is delayed far past the allowed wait, so only the tool's own timeout can end
  // it.
  SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"delay", 600}});
  const auto start = std::chrono::steady_clock::now();
  auto r = Run({"stop", "--install_dir", installDir_});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("timed out"));
  EXPECT_THAT(r.out, HasSubstr("--skip-update-check"));
  // The lower bound shows the 30 second limit was waited out, the upper one that the 120 second
  // stall limit did not apply.
  EXPECT_GE(waited, std::chrono::seconds(29));
  EXPECT_LT(waited, std::chrono::seconds(60));
  // A timed-out check stops the command, so compose never runs.
  EXPECT_TRUE(ComposeRuns().empty());
}

// What a domain typed or pasted becomes, or why it is refused before anything is
// created; DOMAIN_NAME never ends up empty or holding what breaks the stack.
TEST_F(OperatorTest, DomainAsTypedOrPasted) {
  PublishRelease({.encryption = Encryption::None});
  const std::string prefix = "Error installing Vexlo self-host stack: ";
  struct Case {
    std::vector<std::string> flags;
    std::optional<std::string> answers;  // set: interactive, answering from the domain question on
    std::string domain;                  // DOMAIN_NAME written; empty: refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--domain", "   "}, {}, "", "domain name is required"},
      {{"--domain", "http://"}, {}, "", "domain name is required"},
      {{}, {"https://\n"}, "", "domain name is required"},
      {{}, {" \xc2\xa0http:///\n"}, "", "domain name is required"},
      {{"--domain", "https://vx.example.org/"}, {}, "vx.example.org", ""},
      {{"--domain", "x.org\xc2\xa0"}, {}, "x.org", ""},
      {{"--domain", "\xe3\x80\x80HTTPS://vx.example.org\xe2\x80\x8b"}, {}, "vx.example.org", ""},
      {{"--domain", "vx.example.org/app"},
       {},
       "",
       "invalid domain name: \"vx.example.org/app\" (a domain name holds no \"/\")"},
      {{"--domain", "vx.example.org//"},
       {},
       "",
       "invalid domain name: \"vx.example.org/\" (a domain name holds no \"/\")"},
      {{"--domain", "vx .example.org"},
       {},
       "",
       "invalid domain name: \"vx .example.org\" (a domain name holds no white space)"},
      {{"--domain", "vx\xc2\xa0.example.org"},
       {},
       "",
       "invalid domain name: \"vx\xc2\xa0.example.org\" (a domain name holds no white space)"},
      {{"--domain", "vx.example.org\x1b[2J"},
       {},
       "",
       "invalid domain name: \"vx.example.org\\x1b[2J\" (domain name must not contain control characters)"},
  };
  for (const auto& c : cases) {
    // Cleared first so a refused case proves it created nothing itself.
    fs::remove_all(target());
    std::vector<std::string> args = {"install", "--install_dir", target()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // Cases without answers run non-interactively with the domain taken from the flag.
    if (!c.answers) args.push_back("--non-interactive");
    // After the domain answer come n for SSL, MinIO, Postgres and metrics and y to confirm; a
    // refused domain leaves the rest unread.
    auto r = Run(args, {}, c.answers ? std::optional<std::string>(*c.answers + "n\nn\nn\nn\ny\n") : std::nullopt);
    if (c.domain.empty()) {
      EXPECT_EQ(r.code, 1) << c.error;
      EXPECT_THAT(r.out, testing::EndsWith(prefix + c.error + "\n"));
      EXPECT_FALSE(fs::exists(target())) << c.error;
    } else {
      ASSERT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(envValue(ReadText(target() + "/.env"), "DOMAIN_NAME"), c.domain);
    }
  }
}

// An address with upper-case letters is an address.
TEST_F(OperatorTest, EmailInAnyLetterCase) {
  PublishRelease({.encryption = Encryption::None});
  // Answers: domain, y for SSL, y for Let's Encrypt, the mixed-case address, three empty lines
  // taking the MinIO, Postgres and metrics defaults, and y to confirm.
  auto r = Run({"install", "--install_dir", target()}, {}, "vx.example.org\ny\ny\nOps@Example.org\n\n\n\ny\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Email for Let's Encrypt: Ops@Example.org\n"));
  // The address is written with its letter case unchanged.
  EXPECT_EQ(envValue(ReadText(target() + "/.env"), "LETS_ENCRYPT_EMAIL"), "Ops@Example.org");
}

// Text from the release index reaches the terminal as text: a changelog cannot clear
// the screen or retitle the window, a version or digest cannot either.
TEST_F(OperatorTest, TextFromTheReleaseIndexIsShownNotObeyed) {
  PublishRelease({.encryption = Encryption::None});
  // An existing installation at the first release gives check_update and update something to
  // compare 1.1.0 against.
  ASSERT_EQ(Run({"install", "--install_dir", target(), "--domain", "vx", "--non-interactive"}).code, 0);
  const std::string hostile =
      "\x1b[2J\x1b]0;pwned\x07"
      "Fixes\r\n- one\n\t- two \xc2\x9b"
      "31mred";
  const std::string shown = "\\x1b[2J\\x1b]0;pwned\\x07Fixes\\x0d\n- one\n\t- two \\u009b31mred";
  auto newer = PublishRelease({.pgk = "1.1.0", .changelog = hostile, .encryption = Encryption::None});
  struct Case {
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string shows;
  };
  // Republishes the index with a single entry: the newer release with one field overwritten.
  auto index = [&](const std::string& key, const std::string& value) {
    nlohmann::json entry = newer;
    entry[key] = value;
    SetStackIndex(nlohmann::json{{"entries", {entry}}}.dump());
  };
  // The last two cases put control bytes into the hash and the version; the mismatch message and
  // the version refusal must quote them escaped.
  const std::vector<Case> cases = {
      {[] {},
       {"check_update", "--install_dir", target()},
       {},
       "Newer release available: Version 1.1.0\nChangelog:\n" + shown + "\n"},
      {[] {},
       {"update", "--install_dir", target()},
       {"n\n"},
       "Changelog:\n" + shown + "\nDo you want to update? (y/n): "},
      {[&] { index("hash", "\x1b[31mdead"); },
       {"install", "--install_dir", target() + "2", "--domain", "vx", "--non-interactive"},
       {},
       " != \\x1b[31mdead\n"},
      {[&] { index("pgk", "1.1.0\x1b[2J"); },
       {"install", "--install_dir", target() + "3", "--domain", "vx", "--non-interactive"},
       {},
       "Error downloading latest release: invalid package version \"1.1.0\\x1b[2J\"\n"},
  };
  for (const auto& c : cases) {
    // Each case sets up its index before running; the first two use the index as published.
    c.arrange();
    auto r = Run(c.args, {}, c.input);
    // Beyond the escaped form, no raw control byte may appear anywhere; Fixes followed by a raw
    // carriage return would mean the changelog's own CR got through.
    EXPECT_THAT(r.out, HasSubstr(c.shows));
    // (A carriage return is the tool's own, in the progress text.)
    for (std::string_view raw : {"\x1b", "\x07", "\xc2\x9b", "Fixes\r"})
      EXPECT_EQ(r.out.find(raw), std::string::npos) << c.shows;
  }
}

// Docker's and Docker Compose's own reasons reach the failure message, and the
// version that is checked is that of the program the stack commands run.
TEST_F(OperatorTest, EveryDockerFailureSaysWhy) {
  WriteComposeFile();
  PublishRelease({.encryption = Encryption::None});
  const std::string portTaken =
      "Error response from daemon: driver failed programming external connectivity: Bind for 0.0.0.0:443 failed: "
      "port is already allocated";
  struct Case {
    nlohmann::json docker;
    bool standalone;
    std::vector<std::string> args;
    std::string lastLine;
  };
  // Cases: the daemon unreachable; a plugin at 2.17.3 refused below 2.18.0 although a standalone
  // 2.20.3 exists, since the plugin is what the stack commands run; then failures of compose
  // config, up and ps. Multi-line stderr is trimmed and joined with "; ", so " Container
  // vx_backend  Starting\n" plus the port text becomes "Container vx_backend  Starting; " plus
  // that text.
  const std::vector<Case> cases = {
      {{{"fail", {{"version", 1}}},
        {"stderr",
         {{"version",
           "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n"}}}},
       false,
       {"stop", "--install_dir", installDir_},
       "Error checking Docker environment: cannot find docker: exit status 1: Cannot connect to the Docker daemon at "
       "unix:///var/run/docker.sock. Is the docker daemon running?"},
      {{{"plugin_version", "2.17.3"}, {"standalone_version", "2.20.3"}},
       true,
       {"stop", "--install_dir", installDir_},
       "Error checking Docker environment: cannot find a valid docker-compose installation: docker compose version "
       "version must be >= 2.18.0, found 2.17.3"},
      {{{"fail", {{"compose:config", 15}}},
        {"stderr",
         {{"compose:config",
           "service \"vx_backend\" refers to undefined volume data: invalid compose "
           "project\n"}}}},
       false,
       {"install", "--install_dir", target(), "--domain", "vx", "--non-interactive"},
       "Error installing Vexlo self-host stack: failed to execute docker-compose: exit status 15: service "
       "\"vx_backend\" refers to undefined volume data: invalid compose project"},
      {{{"fail", {{"compose:up", 1}}},
        {"stderr", {{"compose:up", " Container vx_backend  Starting\n" + portTaken + "\n"}}}},
       false,
       {"start", "--install_dir", installDir_, "--non-interactive"},
       "Error starting Vexlo self-host stack: failed to start docker-compose: exit status 1: Container vx_backend  "
       "Starting; " +
           portTaken},
      {{{"fail", {{"compose:ps", 1}}},
        {"stderr", {{"compose:ps", "permission denied while trying to connect to the Docker daemon socket\n"}}}},
       false,
       {"stop", "--install_dir", installDir_},
       "Error stopping Vexlo self-host stack: exit status 1: permission denied while trying to connect to the Docker "
       "daemon socket"},
  };
  for (const auto& c : cases) {
    // Resets Docker to a working server 24.0.7 and plugin 2.20.3 with no failures, so one case's
    // settings never carry into the next; the case's own settings are laid on top.
    SetDocker({{"server_version", "24.0.7"},
               {"plugin_version", "2.20.3"},
               {"standalone_version", nullptr},
               {"fail", nullptr},
               {"stderr", nullptr}});
    SetDocker(c.docker);
    SetStandaloneCompose(c.standalone);
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.lastLine;
    // Checked first so back() is never called on an empty list.
    ASSERT_FALSE(Lines(r.out).empty());
    EXPECT_EQ(Lines(r.out).back(), c.lastLine);
  }
}

// With standard output going to a log, a download writes one progress text per whole
// percentage instead of one per piece received.
TEST_F(OperatorTest, ProgressInALogStaysSmall) {
  // 8 MiB filled from a generator with a fixed seed, the same each run and without patterns to
  // compress away, so the download arrives in many pieces.
  std::string padding(8 << 20, '\0');
  std::mt19937_64 random(11);
  for (auto& c : padding) c = static_cast<char>(random());
  PublishRelease({.encryption = Encryption::None, .extraFiles = {{"images/padding.bin", padding}}});
  auto r = Run({"install", "--install_dir", target(), "--domain", "vx", "--non-interactive"});
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000);
  const auto lines = Lines(r.out);
  // The progress text is the one line that begins with a carriage return.
  auto progress = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("\r"); });
  ASSERT_NE(progress, lines.end());
  std::vector<std::string> texts = splitAt(*progress, '\r');
  // Because the text begins with a carriage return, the first piece is empty and is dropped.
  ASSERT_EQ(texts.front(), "");
  texts.erase(texts.begin());
  // One text per whole percentage gives at most 101, for 0 through 100; at least 90 shows the
  // texts were not collapsed to a few.
  EXPECT_LE(texts.size(), 101u);
  EXPECT_GE(texts.size(), 90u);  // 8 MiB arrive in far more pieces than that
  EXPECT_EQ(texts.back(), "Downloading: 100.00%");
  for (const auto& t : texts) EXPECT_THAT(t, testing::MatchesRegex("Downloading: [0-9]+\\.[0-9][0-9]%"));
}

}  // namespace
}  // namespace vexlo::e2e
