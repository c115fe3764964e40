// status, and check_update for scripts: what is installed and whether it runs, as
// text and as one JSON object checked field by field.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

// Sorted by name, which is the order the tests expect in both the text table and the JSON array;
// Install makes Docker report all six as running.
const std::vector<std::string> kServices = {"keycloak", "minio", "postgres", "rabbitmq", "traefik", "vx_backend"};

// Builds one container record in Docker Compose ps form; Status is derived from the state, so
// container("traefik", "exited", "", 1) has Status "exited for a while", which the JSON test
// expects back unchanged as that service's status.
json container(const std::string& service, const std::string& state, const std::string& health = "", int exitCode = 0) {
  return {{"Name", "vx_stack-" + service + "-1"},
          {"Service", service},
          {"State", state},
          {"Health", health},
          {"ExitCode", exitCode},
          {"Status", state + " for a while"}};
}

class StatusTest : public E2eTest {
 protected:
  // Resolved with weakly_canonical so the path passed to the tool and the path expected in its
  // output are the same string, even if the scratch path has links or dot segments.
  std::string dir() const { return fs::weakly_canonical(scratch_ + "/stack").string(); }

  // Installs release 1.0.0 with the default choices; every service runs.
  void Install() {
    // Each part gets a distinct version, so the output checks can tell which number belongs to
    // which part.
    PublishRelease(
        {.pgk = "1.0.0", .client = "1.1.0", .backend = "1.2.0", .config = "1.3.0", .encryption = Encryption::None});
    auto r = Run({"install", "--install_dir", dir(), "--domain", "vx.example.org", "--non-interactive"});
    ASSERT_EQ(r.code, 0) << r.out;
    // Sets every service in kServices to running, which is the baseline the healthy tests compare
    // against.
    SetDocker({{"running_services", kServices}});
    // Clearing the recorded Docker calls and bucket requests here means later counts, such as the
    // four calls in HealthyStackAsText, cover only the command under test.
    ClearDockerCalls();
    ClearBucketRequests();
  }

  // Runs with --json and parses standard output, which must be one JSON object.
  json RunJson(std::vector<std::string> args, int wantCode, const std::map<std::string, std::string>& env = {}) {
    args.push_back("--json");
    auto r = Run(args, env);
    EXPECT_EQ(r.code, wantCode) << r.out;
    // In JSON mode nothing may go to standard error, and the whole object must fit on a single
    // line.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    // Parsed without exceptions: malformed output gives a discarded value, which fails the object
    // check instead of aborting the test.
    auto doc = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << r.out;
    // An empty object is returned for a bad document, so the caller's field lookups yield null and
    // fail their own expectations instead of throwing.
    return doc.is_object() ? doc : json::object();
  }
};

TEST_F(StatusTest, HealthyStackAsText) {
  Install();
  auto r = Run({"status", "--install_dir", dir()});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "Install directory: " + dir() +
                       "\n"
                       "Release: 1.0.0 (backend 1.2.0, client 1.1.0, config 1.3.0)\n"
                       "Components: SSL false, Let's Encrypt false, Minio true, Postgres true, Metrics false\n"
                       "Newer release: none\n"
                       "Services:\n"
                       "  keycloak    running\n"
                       "  minio       running\n"
                       "  postgres    running\n"
                       "  rabbitmq    running\n"
                       "  traefik     running\n"
                       "  vx_backend  running\n"
                       "Healthy: every service is running\n");
  // Two questions to Docker Compose over the stack's files, inside the install directory.
  auto calls = DockerCalls();
  // There are four Docker calls in all, and only the second and fourth are pinned: the service
  // list read from the compose file, and the container list including stopped containers (--all),
  // run from the install directory.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"compose", "-f", dir() + "/docker-compose.yaml", "config", "--services"}));
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"compose", "-f", dir() + "/docker-compose.yaml", "ps", "--all",
                                                     "--format", "json"}));
  EXPECT_EQ(calls[3].cwd, dir());
}

TEST_F(StatusTest, HealthyStackAsJson) {
  Install();
  auto doc = RunJson({"status", "--install_dir", dir()}, 0);
  EXPECT_EQ(doc["install_dir"], dir());
  EXPECT_EQ(doc["release"],
            (json{{"package", "1.0.0"}, {"backend", "1.2.0"}, {"client", "1.1.0"}, {"config", "1.3.0"}}));
  EXPECT_EQ(doc["choices"],
            (json{{"ssl", false}, {"lets_encrypt", false}, {"minio", true}, {"postgres", true}, {"metrics", false}}));
  const json& update = doc["update"];
  // The check ran and 1.0.0 is both installed and latest, so available is false and error is null.
  EXPECT_EQ(update["checked"], true);
  EXPECT_EQ(update["available"], false);
  EXPECT_EQ(update["latest"]["package"], "1.0.0");
  EXPECT_EQ(update["changelog"], "First release");
  EXPECT_TRUE(update["error"].is_null());
  ASSERT_TRUE(doc["services"].is_array());
  // The array has one entry per service, in kServices order.
  ASSERT_EQ(doc["services"].size(), kServices.size());
  for (size_t i = 0; i < kServices.size(); ++i) {
    const json& s = doc["services"][i];
    EXPECT_EQ(s["name"], kServices[i]);
    EXPECT_EQ(s["state"], "running");
    EXPECT_EQ(s["health"], "");
    EXPECT_EQ(s["exit_code"], 0);
    EXPECT_EQ(s["status"], "Up 5 minutes");
    EXPECT_EQ(s["ok"], true);
  }
  EXPECT_EQ(doc["healthy"], true);
  EXPECT_EQ(doc["problems"], json::array());
  // Exactly seven keys (install_dir, release, choices, update, services, healthy, problems); any
  // extra field fails here.
  EXPECT_EQ(doc.size(), 7u) << doc.dump();
}

// Every way a service can be unwell is a problem, named; the exit code is 1.
TEST_F(StatusTest, ServicesThatAreNotRunningWell) {
  Install();
  // postgres has no record here, so it counts as having no container; vx_backend is the only well
  // service, running with health "healthy".
  const json containers = {container("keycloak", "running", "unhealthy"), container("minio", "restarting"),
                           container("rabbitmq", "running", "starting"), container("traefik", "exited", "", 1),
                           container("vx_backend", "running", "healthy")};
  // One problem per unwell service, in service order: unhealthy and starting health both count, as
  // do restarting, a missing container and an exit with code 1.
  const std::vector<std::string> problems = {"keycloak: running (unhealthy)", "minio: restarting",
                                             "postgres: no container", "rabbitmq: running (starting)",
                                             "traefik: exited (exit code 1)"};
  for (bool array : {false, true}) {  // both output forms of Docker Compose
    SetDocker({{"containers", containers}, {"ps_json_array", array}});
    auto r = Run({"status", "--install_dir", dir()});
    // Any problem makes status exit 1, in text mode as in JSON.
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr("Services:\n"
                                 "  keycloak    running (unhealthy)\n"
                                 "  minio       restarting\n"
                                 "  postgres    no container\n"
                                 "  rabbitmq    running (starting)\n"
                                 "  traefik     exited (exit code 1)\n"
                                 "  vx_backend  running (healthy)\n"
                                 "Problems:\n"
                                 "  - keycloak: running (unhealthy)\n"
                                 "  - minio: restarting\n"
                                 "  - postgres: no container\n"
                                 "  - rabbitmq: running (starting)\n"
                                 "  - traefik: exited (exit code 1)\n"));

    auto doc = RunJson({"status", "--install_dir", dir()}, 1);
    EXPECT_EQ(doc["healthy"], false);
    EXPECT_EQ(doc["problems"], json(problems));
    ASSERT_EQ(doc["services"].size(), 6u);
    // Index 2 is postgres because services follow kServices order even without a container; the
    // missing entry has all default fields and ok false.
    const json& postgres = doc["services"][2];
    EXPECT_EQ(postgres, (json{{"name", "postgres"},
                              {"state", "missing"},
                              {"health", ""},
                              {"exit_code", 0},
                              {"status", ""},
                              {"ok", false}}));
    const json& traefik = doc["services"][4];
    EXPECT_EQ(traefik["state"], "exited");
    EXPECT_EQ(traefik["exit_code"], 1);
    EXPECT_EQ(traefik["status"], "exited for a while");
    EXPECT_EQ(traefik["ok"], false);
    // Health "healthy" is fine: vx_backend at index 5 has ok true and is absent from the problems.
    EXPECT_EQ(doc["services"][5]["health"], "healthy");
    EXPECT_EQ(doc["services"][5]["ok"], true);
  }
}

// A newer release is news, not a problem; offline, the bucket is not asked at all.
TEST_F(StatusTest, NewerReleaseAndOffline) {
  Install();
  // A second publish with a higher package version makes 1.1.0 the latest while 1.0.0 stays
  // installed.
  PublishRelease({.pgk = "1.1.0", .changelog = "Fixes", .encryption = Encryption::None});
  auto r = Run({"status", "--install_dir", dir()});
  // The exit stays 0: a newer release is reported but is not a problem.
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("\nNewer release: 1.1.0 available\n"));
  auto doc = RunJson({"status", "--install_dir", dir()}, 0);
  EXPECT_EQ(doc["update"]["available"], true);
  EXPECT_EQ(doc["update"]["latest"]["package"], "1.1.0");
  EXPECT_EQ(doc["update"]["changelog"], "Fixes");

  // Cleared so that the emptiness check at the end covers only the two skipped runs.
  ClearBucketRequests();
  r = Run({"status", "--install_dir", dir(), "--skip-update-check"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("Skipping the check for a newer cli tool release.\n"));
  EXPECT_THAT(r.out, HasSubstr("\nNewer release: not checked\n"));
  // The flag and the VX_SKIP_UPDATE_CHECK variable have the same effect: checked is false and
  // every other update field is null.
  doc = RunJson({"status", "--install_dir", dir()}, 0, {{"VX_SKIP_UPDATE_CHECK", "1"}});
  EXPECT_EQ(doc["update"], (json{{"checked", false},
                                 {"available", nullptr},
                                 {"latest", nullptr},
                                 {"changelog", nullptr},
                                 {"error", nullptr}}));
  EXPECT_TRUE(BucketRequests().empty());
}

// What cannot be found out is reported as a problem, and the rest still is.
TEST_F(StatusTest, WhatCannotBeFoundOut) {
  Install();
  // Only compose ps fails; its exit status and stderr are carried into the problem text after
  // "exit status 1: ".
  SetDocker({{"fail", {{"compose:ps", 1}}},
             {"stderr", {{"compose:ps", "permission denied while trying to connect to the Docker daemon socket\n"}}}});
  // An index with no entries makes the release lookup fail with "no versions found".
  SetStackIndex(R"({"entries":[]})");
  auto doc = RunJson({"status", "--install_dir", dir()}, 1);
  EXPECT_EQ(doc["release"]["package"], "1.0.0");
  // services is null rather than an empty array when the list cannot be had, while release is
  // still read from the install.
  EXPECT_TRUE(doc["services"].is_null());
  EXPECT_EQ(doc["update"]["checked"], false);
  EXPECT_EQ(doc["update"]["error"], "no versions found");
  // The update problem comes before the services problem.
  EXPECT_EQ(doc["problems"], (json{"cannot check for a newer release: no versions found",
                                   "cannot list the services: exit status 1: permission denied while trying to "
                                   "connect to the Docker daemon socket"}));

  // An update that was killed halfway is something wrong, whatever runs.
  SetDocker({{"fail", nullptr}, {"stderr", nullptr}});  // a merge patch: null removes
  // A journal left by an unfinished update names its from, to and backup releases; its presence
  // alone makes status exit 1, even with the update check skipped and every service running.
  WriteText(dir() + "/.vx_update.json", R"({"from":"1.0.0","to":"2.0.0","backup":"1.0.0"})");
  doc = RunJson({"status", "--install_dir", dir(), "--skip-update-check"}, 1);
  EXPECT_EQ(doc["problems"], (json{"the update from release 1.0.0 to 2.0.0 did not finish: run update to finish it or "
                                   "rollback to return to 1.0.0"}));
  fs::remove(dir() + "/.vx_update.json");

  // Not an install directory at all.
  const std::string empty = scratch_ + "/empty";
  fs::create_directories(empty);
  // Text mode on a directory with neither config.json nor docker-compose.yaml: each section reads
  // unknown and both read errors are listed as problems.
  auto r = Run({"status", "--install_dir", empty});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Install directory: " + empty +
                       "\nRelease: unknown\nComponents: unknown\nNewer release: unknown\nServices: unknown\n"
                       "Problems:\n"
                       "  - cannot read config.json: open " +
                       empty +
                       "/config.json: no such file or directory\n"
                       "  - install folder does not contain a valid compose file: open " +
                       empty + "/docker-compose.yaml: no such file or directory\n");
}

// In JSON mode a failure is a JSON object as well, and nothing else is printed.
TEST_F(StatusTest, FailuresInJsonMode) {
  // With --json and no install directory the tool does not prompt, so it fails as in
  // non-interactive mode.
  auto doc = RunJson({"status"}, 1);
  EXPECT_EQ(doc, (json{{"error", "Error getting status: install directory is required in non-interactive mode"}}));
  // scratch_ exists but holds no compose file.
  doc = RunJson({"check_update", "--install_dir", scratch_}, 1);
  EXPECT_EQ(doc, (json{{"error", "Error checking for update: open " + scratch_ +
                                     "/docker-compose.yaml: no such file or directory"}}));
  // A cli release above the tool's own version stops the command in the tool's own check; in JSON
  // mode the two-line message becomes the error string.
  SetCliReleases({"100.0.0"});
  doc = RunJson({"status", "--install_dir", scratch_}, 1);
  EXPECT_EQ(doc, (json{{"error", "Newer cli tool release available: 100.0.0\nPlease download the latest version: " +
                                     BucketUrl() + "/SelfHosted/vx-self-hosted-cli/vx-self-hosted-cli-linux-amd64"}}));
  // --json never prompts: the install directory is required as in non-interactive mode.
  doc = RunJson({"check_update", "--non-interactive=false"}, 1, {{"VX_SKIP_UPDATE_CHECK", "true"}});
  EXPECT_EQ(doc["error"], "Error checking for update: install directory is required in non-interactive mode");
}

// check_update for scripts: --exit-code exits 2 when an update is available;
// --json gives the installed release and the lookup.
TEST_F(StatusTest, CheckUpdateForScripts) {
  Install();
  struct Case {
    std::vector<std::string> flags;
    int code;
  };
  // With no newer release, --exit-code changes nothing and every variant exits 0.
  for (const Case& c : {Case{{}, 0}, Case{{"--exit-code"}, 0}, Case{{"--exit-code", "--json"}, 0}}) {
    std::vector<std::string> args = {"check_update", "--install_dir", dir()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(Run(args).code, c.code);
  }
  auto doc = RunJson({"check_update", "--install_dir", dir()}, 0);
  EXPECT_EQ(doc["install_dir"], dir());
  EXPECT_EQ(doc["installed"],
            (json{{"package", "1.0.0"}, {"backend", "1.2.0"}, {"client", "1.1.0"}, {"config", "1.3.0"}}));
  EXPECT_EQ(doc["update"]["checked"], true);
  EXPECT_EQ(doc["update"]["available"], false);
  // check_update's object has exactly install_dir, installed and update.
  EXPECT_EQ(doc.size(), 3u);

  // The changelog holds a newline and an escape byte; the JSON check at the end expects it back
  // byte for byte.
  PublishRelease({.pgk = "1.1.0", .backend = "1.3.0", .changelog = "- one\n- \x1b[2J", .encryption = Encryption::None});
  // The text always announces the newer release; only --exit-code turns that into exit 2, and
  // --exit-code=false keeps 0.
  for (const Case& c : {Case{{}, 0}, Case{{"--exit-code"}, 2}, Case{{"--exit-code=false"}, 0}}) {
    std::vector<std::string> args = {"check_update", "--install_dir", dir()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_THAT(r.out, HasSubstr("Newer release available: Version 1.1.0\n"));
  }
  // VX_EXIT_CODE=true acts like the flag.
  EXPECT_EQ(Run({"check_update", "--install_dir", dir()}, {{"VX_EXIT_CODE", "true"}}).code, 2);
  // With --json and --exit-code together the object is printed and the exit is still 2.
  doc = RunJson({"check_update", "--install_dir", dir(), "--exit-code"}, 2);
  EXPECT_EQ(doc["update"],
            (json{{"checked", true},
                  {"available", true},
                  {"latest", {{"package", "1.1.0"}, {"backend", "1.3.0"}, {"client", "1.0.0"}, {"config", "1.0.0"}}},
                  {"changelog", "- one\n- \x1b[2J"},
                  {"error", nullptr}}));
}

}  // namespace
}  // namespace vexlo::e2e
