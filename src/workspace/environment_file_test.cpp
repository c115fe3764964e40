/*
 * Tests the environment generator against release fixtures. Each component choice is run through
 * CreateEnvironment, and the resulting .env is checked line by line, its secrets are matched with
 * the realm file, and generated values are checked for form, length and freshness. Further tests
 * cover line removal around CRLF and a missing final newline, the order of failures, the
 * generators' lengths and alphabets, and plain-text replacement in JSON. A last test covers the
 * fallback for a user without an account entry, run as root in a child process.
 */
#include "workspace/environment_file.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "platform/strings.hpp"
#include "support/scratch_dir.hpp"

namespace vexlo::workspace {
namespace {

using testing::Exists;
using testing::FixturePath;
using testing::GetFile;
using testing::ModeOf;
using testing::PutFile;
using testing::ScopedUmask;
using testing::ScratchDir;

const std::string kRealm = "config/keycloak/vexlo-realm.json";

// Only KEY=value lines with upper-case keys are taken. For a repeated key the first value wins,
// because emplace keeps it.
std::map<std::string, std::string> parseEnv(const std::string& text) {
  std::map<std::string, std::string> vars;
  std::regex line(R"(^([A-Z0-9_]+)=(.*)$)");
  size_t start = 0;
  // The <= lets a last line without '\n' still be read; the break stops the loop after it.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string l = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch m;
    if (std::regex_match(l, m, line)) vars.emplace(m[1], m[2]);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return vars;
}

bool isPassword(const std::string& s) {
  // An empty string passes too; lengths are checked separately.
  return s.find_first_not_of(std::string(kPasswordAlphabet)) == std::string::npos;
}

bool isHex32(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{32}")); }

class EnvironmentTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Mask 022 leaves the requested 0644 and 0600 unchanged.
  ScopedUmask mask{022};
  std::string install = dir / "stack";
  std::string tmp = dir / "stack/vx_tmp42";
  std::string templ = GetFile(FixturePath("release/compose/env_template"));

  void SetUp() override {
    PutFile(tmp + "/compose/env_template", templ);
    PutFile(tmp + "/" + kRealm, GetFile(FixturePath("release/" + kRealm)));
    // CreateEnvironment writes into config/keycloak but never creates it.
    ASSERT_EQ(::mkdir((install + "/config").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((install + "/config/keycloak").c_str(), 0755), 0);
  }

  std::string Run(const std::string& domain, const std::string& email, const ComposeConfig& config) {
    auto st = CreateEnvironment(install, tmp, domain, email, config);
    EXPECT_TRUE(st) << st.error().message;
    // The status is only an EXPECT, so a failed case still checks whatever file is there, or the
    // empty text.
    return Exists(install + "/.env") ? GetFile(install + "/.env") : "";
  }
};

TEST_F(EnvironmentTest, FillsTemplateForEachChoice) {
  struct Case {
    const char* name;
    ComposeConfig config;  // Ssl, LetsEncrypt, Minio, Postgres, Metrics
    std::string domain;
    std::string email;
    std::vector<std::string> lines;    // whole lines that must be there
    std::vector<std::string> texts;    // texts that must be there
    std::vector<std::string> missing;  // texts that must be gone
  } cases[] = {
      {"http, minio, postgres",
       {false, false, true, true, false},
       "vexlo.example.org",
       "admin@example.org",
       {"DOMAIN_NAME=vexlo.example.org", "HTTP_SCHEME=http", "HTTP_PORT=8080", "LETS_ENCRYPT_EMAIL=",
        "MINIO_DOMAIN_NAME=127.0.0.1", "MINIO_ACCESS_KEY=vexlo", "POSTGRES_DATA_PATH=./data/postgres",
        "VX_UPDATES_DATA_PATH=./data/vx_backend/updates", "TRAEFIK_DATA_PATH=./data/traefik"},
       {"MINIO_DATA_PATH=./data/minio\n\n\n\n\n"},
       {"S3_", "#Other S3 Provider", "GRAFANA_", "PROMETHEUS_", "LOKI_", "#Grafana", "kinwelto", "gulsovetr", "kardo",
        "plumbarodinex", "zoferquandil", "vutelkramsodifyg"}},
      {"lets encrypt with e-mail, other S3, own database, metrics",
       {true, true, false, false, true},
       "vexlo.example.org",
       "admin@example.org",
       {"HTTP_SCHEME=https", "HTTP_PORT=443", "LETS_ENCRYPT_EMAIL=admin@example.org",
        "S3_ENDPOINT=", "POSTGRES_PASSWORD=kinwelto", "PROMETHEUS_RETENTION=15d", "LOKI_DATA_PATH=./data/loki",
        "GRAFANA_USER_ID=" + std::to_string(::getuid()),
        "GRAFANA_GROUP_ID=" + std::to_string(::getpwuid(::getuid())->pw_gid)},
       {"POSTGRES_PASSWORD=kinwelto\n\n\n\n\n#Other S3 Provider\nS3_ENDPOINT=\n", "#Grafana\nGRAFANA_ADMIN=admin\n"},
       {"MINIO_", "#MinIO", "POSTGRES_DATA_PATH", "kardo"}},
      {"lets encrypt without e-mail, localhost",
       {true, true, true, true, false},
       "localhost",
       "",
       {"DOMAIN_NAME=localhost", "LETS_ENCRYPT_EMAIL=", "MINIO_DOMAIN_NAME=127.0.0.1", "HTTP_SCHEME=https"},
       {},
       {"S3_"}},
      {"own certificates, other domain",
       {true, false, true, true, false},
       "LOCALHOST",
       "ignored@example.org",
       {"MINIO_DOMAIN_NAME=LOCALHOST", "HTTP_PORT=443"},
       {"GRPC_PORT=5001\n\nDEFAULT_WORKSPACE_ID="},
       {"LETS_ENCRYPT_EMAIL", "ignored@example.org"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string env = Run(c.domain, c.email, c.config);
    auto vars = parseEnv(env);
    // Each line must have a line feed on both sides, so it matches only as a whole line and not as
    // the start of a longer one. A line at the very start of the file could not match.
    for (const auto& line : c.lines) EXPECT_NE(env.find("\n" + line + "\n"), std::string::npos) << line;
    for (const auto& text : c.texts) EXPECT_NE(env.find(text), std::string::npos) << text;
    for (const auto& text : c.missing) EXPECT_EQ(env.find(text), std::string::npos) << text;

    // Secrets: forms, and the same values in .env and the realm file.
    const std::string cli = vars["ADMIN_CLI_CLIENT_SECRET"];
    const std::string web = vars["DASHBOARD_CLIENT_SECRET"];
    EXPECT_TRUE(isHex32(cli) && isHex32(web) && isHex32(vars["DASHBOARD_SESSION_SECRET"]));
    std::string realm = GetFile(FixturePath("release/" + kRealm));
    // The expected realm file is the fixture with the same two secrets that .env holds, showing
    // that both files got the same draw.
    realm = ReplaceAll(ReplaceAll(realm, "adminCliSecret", cli), "adminWebSecret", web);
    EXPECT_EQ(GetFile(install + "/" + kRealm), realm);
    // The version digit is 1, from the time-based generator, and the variant digit is 8, 9, a or
    // b.
    EXPECT_TRUE(std::regex_match(vars["DEFAULT_WORKSPACE_ID"],
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << vars["DEFAULT_WORKSPACE_ID"];
    EXPECT_EQ(vars["KEYCLOAK_PASSWORD"].size(), 16u);
    EXPECT_TRUE(isPassword(vars["KEYCLOAK_PASSWORD"]));

    std::vector<std::string> sameLength = {"RABBITMQ_ERLANG_COOKIE", "RABBITMQ_PASSWORD"};
    if (c.config.Postgres) sameLength.push_back("POSTGRES_PASSWORD");
    if (c.config.Minio) sameLength.push_back("MINIO_SECRET_KEY");
    if (c.config.Metrics) sameLength.push_back("GRAFANA_PASSWORD");
    // The shared length is read from RABBITMQ_PASSWORD, which every case has, and the other
    // passwords must match it.
    const size_t length = vars["RABBITMQ_PASSWORD"].size();
    EXPECT_GE(length, 16u);
    EXPECT_LE(length, 24u);
    for (const auto& key : sameLength) {
      EXPECT_EQ(vars[key].size(), length) << key;
      EXPECT_TRUE(isPassword(vars[key])) << key;
    }
    EXPECT_EQ(ModeOf(install + "/.env"), 0600);
    EXPECT_EQ(ModeOf(install + "/" + kRealm), 0644);
    // Removing both files lets the next case check modes as for newly created files.
    ASSERT_EQ(::unlink((install + "/.env").c_str()), 0);
    ASSERT_EQ(::unlink((install + "/" + kRealm).c_str()), 0);
  }
}

TEST_F(EnvironmentTest, TwoRunsDrawDifferentValuesAndKeepExistingModes) {
  // With an empty config nothing is chosen, so no account lookup happens.
  auto first = parseEnv(Run("a.example", "", {}));
  // .env gets other contents and both files get other modes; the second run must replace the
  // contents but keep the modes.
  PutFile(install + "/.env", "old");
  ::chmod((install + "/.env").c_str(), 0640);
  ::chmod((install + "/" + kRealm).c_str(), 0600);
  auto second = parseEnv(Run("a.example", "", {}));
  // Each value comes from a separate draw, and the workspace id is time-based, so equal values
  // between the runs are not expected.
  for (const char* key : {"ADMIN_CLI_CLIENT_SECRET", "DASHBOARD_CLIENT_SECRET", "DASHBOARD_SESSION_SECRET",
                          "DEFAULT_WORKSPACE_ID", "KEYCLOAK_PASSWORD", "RABBITMQ_PASSWORD", "RABBITMQ_ERLANG_COOKIE"}) {
    EXPECT_NE(first[key], second[key]) << key;
  }
  EXPECT_EQ(ModeOf(install + "/.env"), 0640);
  EXPECT_EQ(ModeOf(install + "/" + kRealm), 0600);
}

TEST_F(EnvironmentTest, LineRemovalNeedsALineEnd) {
  // Traced with Minio chosen: "S3_A=1\r\n" goes whole, and "xS3_B=2\n" stays because its prefix is
  // not at the start. The heading becomes an empty line, and the final "S3_C=3" stays because it
  // has no line feed.
  PutFile(tmp + "/compose/env_template", "S3_A=1\r\nxS3_B=2\n#Other S3 Provider\nS3_C=3");
  EXPECT_EQ(Run("d", "", {false, false, true, false, false}), "xS3_B=2\n\nS3_C=3");
  std::string noFinalNewline = templ.substr(0, templ.size() - 1);
  // The fixture's last line must be the LOKI line for the check below to mean anything.
  ASSERT_EQ(noFinalNewline.substr(noFinalNewline.rfind('\n') + 1), "LOKI_DATA_PATH=./data/loki");
  PutFile(tmp + "/compose/env_template", noFinalNewline);
  std::string env = Run("d", "", {});
  // LOKI_ lines that end in a line feed are still removed.
  EXPECT_EQ(env.find("LOKI_RETENTION"), std::string::npos);
  const std::string tail = "\n\nLOKI_DATA_PATH=./data/loki";  // "#Grafana" and the other lines gone
  ASSERT_GE(env.size(), tail.size());
  EXPECT_EQ(env.substr(env.size() - tail.size()), tail);
}

TEST_F(EnvironmentTest, Failures) {
  // Without config/keycloak, the realm write is the first step to fail, before any .env exists.
  ASSERT_EQ(::rmdir((install + "/config/keycloak").c_str()), 0);
  auto noFolder = CreateEnvironment(install, tmp, "d", "", {});
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().message, "open " + install + "/" + kRealm + ": no such file or directory");
  EXPECT_FALSE(Exists(install + "/.env"));

  ASSERT_EQ(::mkdir((install + "/config/keycloak").c_str(), 0755), 0);
  // With the folder back but the template gone, the realm file is already written when reading the
  // template fails.
  ASSERT_EQ(::unlink((tmp + "/compose/env_template").c_str()), 0);
  auto noTemplate = CreateEnvironment(install, tmp, "d", "", {});
  ASSERT_FALSE(noTemplate);
  EXPECT_EQ(noTemplate.error().message, "open " + tmp + "/compose/env_template: no such file or directory");
  EXPECT_TRUE(Exists(install + "/" + kRealm));
  EXPECT_FALSE(Exists(install + "/.env"));
}

TEST(GeneratorsTest, LengthsAndAlphabets) {
  // A length of 0 gives empty texts. A secret has twice n digits, because each byte gives two hex
  // digits.
  for (int n : {0, 1, 16, 24, 100}) {
    auto pwd = GeneratePassword(n);
    ASSERT_TRUE(pwd);
    EXPECT_EQ(pwd->size(), static_cast<size_t>(n));
    EXPECT_TRUE(isPassword(*pwd));
    auto secret = GenerateSecret(n);
    ASSERT_TRUE(secret);
    EXPECT_TRUE(std::regex_match(*secret, std::regex("[0-9a-f]*")));
    EXPECT_EQ(secret->size(), static_cast<size_t>(2 * n));
  }
  EXPECT_EQ(kPasswordAlphabet.size(), 64u);
  // Every character of the alphabet shows up in a long enough draw (missing one
  // by chance has a probability far below 1e-40).
  auto many = GeneratePassword(64 * 200);
  ASSERT_TRUE(many);
  EXPECT_EQ(std::set<char>(many->begin(), many->end()).size(), 64u);
}

TEST(ReplaceSecretsTest, ReplacesEveryOccurrenceAsPlainText) {
  ScratchDir dir;
  ScopedUmask mask(022);
  PutFile(dir / "in.json", R"({"a":"P1","b":["P1","P2"],"P2":1})");
  // The JSON key "P2" is replaced too, because the replacement does not look at JSON structure.
  ASSERT_TRUE(ReplaceSecretsInJSON(dir / "in.json", dir / "out.json", {{"P1", "x"}, {"P2", "yy"}}));
  EXPECT_EQ(GetFile(dir / "out.json"), R"({"a":"x","b":["x","yy"],"yy":1})");
  EXPECT_EQ(ModeOf(dir / "out.json"), 0644);
}

}  // namespace
}  // namespace vexlo::workspace

namespace vexlo::workspace {
namespace {

// An account without an entry in the account database (a container run with a bare
// user id): the process's ids serve when USER and HOME are set; otherwise a clear
// error. Needs root to become such a user, in a child.
TEST_F(EnvironmentTest, UserWithoutAccountEntry) {
  // Only root may change to another user id; other runs skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unknown user id";
  constexpr uid_t kGhost = 48611;
  // The test depends on this id having no account entry, which is checked before anything runs.
  ASSERT_EQ(::getpwuid(kGhost), nullptr);
  // Opened to everyone so that the child, once it runs as this id, can write the realm file and
  // .env.
  for (const auto& path : {dir.path(), install, install + "/config", install + "/config/keycloak"})
    ::chmod(path.c_str(), 0777);
  ComposeConfig metrics;
  metrics.Metrics = true;
  // EXPECT_EXIT runs the block in a child process, so the changed ids and environment never reach
  // the test process. Exit codes 2 to 5 mark which step failed, and stderr says how.
  EXPECT_EXIT(
      {
        if (::setgid(kGhost) != 0 || ::setuid(kGhost) != 0) std::exit(2);
        ::setenv("USER", "ghost", 1);
        ::setenv("HOME", "/nonexistent", 1);
        auto st = CreateEnvironment(install, tmp, "d", "", metrics);
        if (!st) {
          std::fprintf(stderr, "with USER and HOME: %s\n", st.error().message.c_str());
          std::exit(3);
        }
        auto vars = parseEnv(GetFile(install + "/.env"));
        if (vars["GRAFANA_USER_ID"] != std::to_string(kGhost) || vars["GRAFANA_GROUP_ID"] != std::to_string(kGhost)) {
          std::fprintf(stderr, "ids: %s %s\n", vars["GRAFANA_USER_ID"].c_str(), vars["GRAFANA_GROUP_ID"].c_str());
          std::exit(4);
        }
        ::unsetenv("USER");
        st = CreateEnvironment(install, tmp, "d", "", metrics);
        std::string want =
            "cannot look up the current user's ids: no account entry for user id " + std::to_string(kGhost);
        if (st || st.error().message != want) {
          std::fprintf(stderr, "without USER: %s\n", st ? "ok" : st.error().message.c_str());
          std::exit(5);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexlo::workspace
