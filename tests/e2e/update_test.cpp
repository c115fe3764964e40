// update and check_update on install directories made by install.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every file below a folder with its content, for before/after comparisons; the
// update's own backups are left out.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Keys are paths relative to the folder and the map is ordered, so comparing two snapshots with
  // == checks both the set of paths and each file's bytes.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    // rfind with position 0 is a prefix test: it keeps a regular file only when its relative path
    // does not begin with ".vx_backups". Directories and other non-regular entries never get an
    // entry.
    if (e.is_regular_file() && rel.rfind(".vx_backups", 0) != 0) files[rel] = ReadText(e.path().string());
  }
  return files;
}

// Every test installs first into scratch_/stack through Install. Install then clears the recorded
// Docker calls and bucket requests, so later checks see only what update or check_update did.
class UpdateTest : public E2eTest {
 protected:
  std::string dir() const { return scratch_ + "/stack"; }

  // Installs release 1.0.0 (client 1.11.0) with the given flags.
  void Install(std::vector<std::string> flags = {}) {
    PublishRelease({.client = "1.11.0"});
    std::vector<std::string> args = {"install", "--install_dir", dir(), "--domain", "vx.example.com"};
    args.insert(args.end(), flags.begin(), flags.end());
    // Install runs in non-interactive mode, so it asks nothing, and the flags passed by a test are
    // appended after the fixed install_dir and domain arguments.
    auto r = Run(args, {{"VX_NON-INTERACTIVE", "1"}});
    // A fatal assertion here ends only Install, not the calling test.
    ASSERT_EQ(r.code, 0) << r.out;
    // Without this clear, DockerVerbs and the load count would also include the calls install
    // made.
    ClearDockerCalls();
    ClearBucketRequests();
  }

  // The install folder reaches update through VX_INSTALL_DIR rather than a flag. Pass
  // nonInteractive=false to get the prompts, which are answered from input. With no input, a
  // prompt reads end of file.
  CliRun Update(const std::optional<std::string>& input = std::nullopt, bool nonInteractive = true) {
    std::map<std::string, std::string> env = {{"VX_INSTALL_DIR", dir()}};
    if (nonInteractive) env["VX_NON-INTERACTIVE"] = "true";
    return Run({"update"}, env, input);
  }

  // Each recorded Docker call is reduced to one word, or two for compose: the first argument after
  // compose that is not a -f pair. For example, compose -f a.yaml -f b.yaml ps becomes "compose
  // ps", and load -i x.tar becomes "load".
  std::vector<std::string> DockerVerbs() {
    std::vector<std::string> verbs;
    for (const auto& c : DockerCalls()) {
      std::string v = c.args[0];
      if (v == "compose") {
        for (size_t i = 1; i < c.args.size(); ++i) {
          if (c.args[i] == "-f") {
            // Skips the file name that follows -f.
            ++i;
            continue;
          }
          v += " " + c.args[i];
          // Only the first such argument is kept, so compose up -d becomes "compose up".
          break;
        }
      }
      verbs.push_back(v);
    }
    return verbs;
  }
};

// No release newer than the installed one is published. Even with a service reported running,
// update stops after the Docker environment check, before any running-stack question.
TEST_F(UpdateTest, NoNewerReleaseTouchesNothing) {
  Install();
  auto before = snapshot(dir());
  SetDocker({{"running_services", {"vx_backend"}}});
  auto r = Update();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Updating Vexlo self-host stack...\nNo newer release available\n");
  EXPECT_EQ(snapshot(dir()), before);
  // The environment check only: the probe that picks the plugin, then its version.
  EXPECT_THAT(DockerVerbs(), ElementsAre("version", "compose version", "compose version"));
}

// Only pgk moves, while client stays 1.11.0. The expected result is that config.json is the only
// file whose content changes.
TEST_F(UpdateTest, PackageOnlyBumpRewritesOnlyTheRecord) {
  Install();
  auto before = snapshot(dir());
  auto latest = PublishRelease({.pgk = "1.0.1", .client = "1.11.0", .changelog = "Fixes"});
  auto r = Update();
  ASSERT_EQ(r.code, 0) << r.out;
  // The temporary folder's suffix is not known ahead of time, so it is cut from the sixth output
  // line after "vx_tmp". For example, ".../vx_tmp42" yields "42".
  EXPECT_THAT(r.out, EndsWith("Extracted release to " + dir() + "/" + "vx_tmp" +
                              Lines(r.out)[5].substr(Lines(r.out)[5].rfind("vx_tmp") + 6) +
                              "\nUpdate complete.\n"
                              "Check out our self hosting documentation: " VEXLO_TEST_DOCS_URL "\n"
                              "Please restart your docker compose stack now via the cli start command or with "
                              "docker-compose up -d.\n"));
  auto after = snapshot(dir());
  // The sizes are equal, so no file was added or removed.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [path, content] : before) {
    if (path == "config.json") continue;
    EXPECT_EQ(after[path], content) << path;
  }
  EXPECT_THAT(after["config.json"], HasSubstr(R"("version_info":{"pgk":"1.0.1",)"));
  // The config record stores the hash that PublishRelease returned for the new release.
  EXPECT_THAT(after["config.json"], HasSubstr(latest["hash"].get<std::string>()));
  // Compared with the no-release case, one more compose version call and a compose ps call follow
  // the environment check.
  EXPECT_THAT(DockerVerbs(),
              ElementsAre("version", "compose version", "compose version", "compose version", "compose ps"));
}

TEST_F(UpdateTest, FullRenewalKeepsSecretsAndChoices) {
  // These choices must come back from config.json during the update, since update itself is given
  // no flags.
  Install({"--ssl", "--lets_encrypt=false", "--postgres=false"});
  auto before = snapshot(dir());
  // A file the release does not ship must survive the copy of configuration files.
  WriteText(dir() + "/config/admin-notes.txt", "mine");
  // An outdated client file is placed in the updates folder. It is absent from the expected list
  // afterwards.
  WriteText(dir() + "/data/vx_backend/updates/Vexlo.1.9.0.dmg", "old");
  PublishRelease({.pgk = "2.0.0",
                  .client = "2.0.0",
                  .backend = "2.0.0",
                  .config = "2.0.0",
                  .changelog = "Big one",
                  .extraFiles = {{"config/keycloak/vexlo-realm.json", "{\"realm\":\"new adminCliSecret\"}"},
                                 {"config/traefik/dynamic_conf.yaml", "tls: new\n"},
                                 {"config/new/extra.conf", "new=1\n"},
                                 {"compose/base_compose.yaml", "services:\n  vx_backend:\n    image: vx:2.0.0\n"},
                                 {"client/Vexlo-2.0.0-full.nupkg", "2"},
                                 {"client/Vexlo.2.0.0.dmg", "2"}}});
  auto r = Update();
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* line : {"Installing new Docker image...\nLoading Docker image ...\n",
                           "Updating configuration files...\nCopying configuration files to installation directory...\n"
                           "Recreating docker-compose file...\nUpdating data directories...\n"
                           "Updating client update directory...\nUpdate complete.\n"})
    EXPECT_THAT(r.out, HasSubstr(line));
  // The .env file is not regenerated, so the secrets it holds stay the same.
  EXPECT_THAT(r.out, Not(HasSubstr("Updating environment file")));

  auto after = snapshot(dir());
  // The release ships its own vexlo-realm.json, yet the installed one is left as it was. The
  // traefik file under data is kept as well, while the one under config is replaced.
  for (const char* same : {".env", "config/keycloak/vexlo-realm.json", "data/traefik/dynamic_conf.yaml"})
    EXPECT_EQ(after[same], before[same]) << same;
  EXPECT_EQ(after["config/traefik/dynamic_conf.yaml"], "tls: new\n");
  EXPECT_EQ(after["config/new/extra.conf"], "new=1\n");
  EXPECT_EQ(after["config/admin-notes.txt"], "mine");
  EXPECT_THAT(after["docker-compose.yaml"], HasSubstr("image: vx:2.0.0"));
  // The certs mount follows from ssl=true, and the missing postgres service follows from
  // postgres=false.
  EXPECT_THAT(after["docker-compose.yaml"], HasSubstr("certs:/etc/traefik/certs"));  // the recorded choices
  EXPECT_THAT(after["docker-compose.yaml"], Not(HasSubstr("postgres:")));
  EXPECT_FALSE(fs::exists(dir() + "/data/postgres"));
  // minio true and metrics false were never passed, so they are the values install recorded by
  // default.
  EXPECT_THAT(after["config.json"],
              StartsWith(R"({"compose_config":{"ssl":true,"lets_encrypt":false,"minio":true,"postgres":false,)"
                         R"("metrics":false},"version_info":{"pgk":"2.0.0","client":"2.0.0","backend":"2.0.0",)"));
  std::vector<std::string> updates;
  for (const auto& [path, content] : after)
    if (path.rfind("data/vx_backend/updates/", 0) == 0) updates.push_back(path.substr(24));
  // The names are in map order. 1.9.0.dmg has been removed, the 2.0.0 client files have been
  // added, and the 1.10.0 and 1.11.0 files remain.
  EXPECT_THAT(updates, ElementsAre("Vexlo-1.10.0-delta.nupkg", "Vexlo-1.10.0-full.nupkg", "Vexlo-1.11.0-delta.nupkg",
                                   "Vexlo-1.11.0-full.nupkg", "Vexlo-2.0.0-full.nupkg", "Vexlo.1.10.0.dmg",
                                   "Vexlo.1.11.0.dmg", "Vexlo.2.0.0.dmg", "Vexlo.dmg"));
  auto calls = DockerCalls();
  std::vector<std::string> loads;
  for (const auto& c : calls)
    if (c.args[0] == "load") loads.push_back(c.args[2]);
  // Exactly one image is loaded, the one named for backend 2.0.0.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_THAT(loads[0], EndsWith("/images/vx-self-hosted_2.0.0.tar"));
  // The vx_tmp extraction folder has been removed once the update completes.
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_THAT(e.path().filename().string(), Not(StartsWith("vx_tmp")));
}

TEST_F(UpdateTest, RunningStack) {
  Install();
  PublishRelease({.pgk = "1.1.0", .client = "1.11.0", .changelog = "line one\nline two"});
  SetDocker({{"running_services", {"vx_backend", "traefik"}}});
  auto r = Update();
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, EndsWith("Error: Docker compose stack 'vx_stack' is running. Please stop it before updating via "
                              "the cli stop command or docker-compose down.\n"
                              "Error updating Vexlo self-host stack: docker stack 'vx_stack' is running\n"));
  // In non-interactive mode, a running stack stops the update before any package zip is fetched.
  for (const auto& path : BucketRequests()) EXPECT_THAT(path, Not(EndsWith(".zip")));

  // The first answer accepts the update, and the second is the stop question. An empty line, "yes"
  // and end of file all abort, so only a plain "y" is accepted.
  for (const char* answer : {"y\n\n", "y\nyes\n", "y\n"}) {
    r = Update(answer, false);
    EXPECT_EQ(r.code, 1) << answer;
    EXPECT_THAT(r.out, EndsWith("(this will not delete any persisted data) (y/n): Error updating Vexlo self-host "
                                "stack: update aborted: docker compose stack 'vx_stack' needs to be stopped first. "
                                "Stop it via docker-compose down or with the cli stop command\n"));
  }
  // r holds the last run of the loop, which shows the multi-line changelog before the first
  // prompt.
  EXPECT_THAT(r.out, HasSubstr("Newer release available: Version 1.1.0\nChangelog:\nline one\nline two\n"
                               "Do you want to update? (y/n): "));

  // Clearing here means the checks below see only the accepted run's Docker calls.
  ClearDockerCalls();
  // Answering y twice stops the stack with compose stop, not compose down, and then the update
  // goes on to record 1.1.0.
  r = Update("y\ny\n", false);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Stopping Vexlo self-host stack...\n"));
  EXPECT_THAT(r.out, HasSubstr("Vexlo self-host stack stopped successfully\n"));
  EXPECT_THAT(DockerVerbs(), testing::Contains("compose stop"));
  EXPECT_THAT(DockerVerbs(), Not(testing::Contains("compose down")));
  EXPECT_THAT(ReadText(dir() + "/config.json"), HasSubstr(R"("pgk":"1.1.0")"));
}

TEST_F(UpdateTest, DecliningEndsQuietly) {
  Install();
  PublishRelease({.pgk = "1.1.0", .client = "1.11.0"});
  auto before = snapshot(dir());
  // Declining ends with exit code 0 and nothing printed after the prompt. Running again with no
  // input makes the prompt read end of file, which exits with code 1.
  auto r = Update("n\n", false);
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, EndsWith("Do you want to update? (y/n): "));
  r = Update(std::nullopt, false);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, EndsWith("Do you want to update? (y/n): Error reading update input: EOF\n"
                              "Error updating Vexlo self-host stack: EOF\n"));
  EXPECT_EQ(snapshot(dir()), before);
}

// Each case breaks one part of the install folder, runs update and restores the folder. The final
// check confirms that no case got as far as the release index.
TEST_F(UpdateTest, BrokenInstallDirectoriesFailBeforeTheDownload) {
  Install();
  std::string record = ReadText(dir() + "/config.json");
  struct Case {
    std::function<void()> arrange;
    std::string want;
  } cases[] = {
      {[&] { WriteText(dir() + "/docker-compose.yaml", "services: {}\n"); },
       "Error getting version: invalid docker-compose file\n"},
      {[&] { fs::remove(dir() + "/docker-compose.yaml"); },
       "Error getting version: open " + dir() + "/docker-compose.yaml: no such file or directory\n"},
      {[&] { fs::remove(dir() + "/config.json"); },
       "Error getting config: open " + dir() + "/config.json: no such file or directory\n"},
      {[&] { WriteText(dir() + "/config.json", R"({"compose_config":{"ssl":false}})"); },
       "Error getting config: config.json holds no \"version_info\"\n"},
      {[&] { WriteText(dir() + "/config.json", R"({"version_info":{"pgk":"1.0.0"},"compose_config":null})"); },
       "Error getting config: config.json holds no \"compose_config\"\n"},
  };
  for (auto& c : cases) {
    c.arrange();
    auto r = Update();
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr(c.want));
    // Restore.
    WriteText(dir() + "/docker-compose.yaml", "# DO NOT MODIFY THIS FILE MANUALLY\n");
    WriteText(dir() + "/config.json", record);
  }
  for (const auto& path : BucketRequests()) EXPECT_THAT(path, Not(EndsWith("vx-self-hosted/RELEASES")));
}

// The fixture is reused, so each check_update test also starts from a fresh install.
class CheckUpdateTest : public UpdateTest {};

// check_update takes the folder as a flag, prints what the index offers, changes no file and makes
// no Docker call.
TEST_F(CheckUpdateTest, ReportsWhatTheIndexOffers) {
  Install();
  auto before = snapshot(dir());
  auto r = Run({"check_update", "--install_dir", dir()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Checking for update...\nNo newer release available\n");
  PublishRelease({.pgk = "1.2.0", .changelog = "- one\n- two"});
  r = Run({"check_update", "--install_dir", dir()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Checking for update...\nNewer release available: Version 1.2.0\nChangelog:\n- one\n- two\n");
  EXPECT_EQ(snapshot(dir()), before);
  EXPECT_TRUE(DockerCalls().empty());  // no Docker environment check for this command
}

// config.json is restored after each case, but the compose file is not. That is why the case that
// removes it comes last and its effect carries into the checks that follow the loop.
TEST_F(CheckUpdateTest, Failures) {
  Install();
  std::string record = ReadText(dir() + "/config.json");
  struct Case {
    std::function<void()> arrange;
    std::string want;
  } cases[] = {
      {[&] { SetStackIndex(R"({"entries":[]})"); },
       "Error checking for newer release: no versions found\n"
       "Error checking for update: no versions found\n"},
      {[&] { SetStackIndex(R"({"entries":[{"pgk":"two"}]})"); },
       "Error checking for newer release: error parsing latest version: Invalid Semantic Version\n"},
      {[&] { WriteText(dir() + "/config.json", R"({"version_info":{"pgk":"x"}})"); },
       "Error checking for newer release: error parsing current version: Invalid Semantic Version\n"},
      {[&] { WriteText(dir() + "/config.json", "{broken"); }, "Error getting config: "},
      {[&] { WriteText(dir() + "/config.json", R"({"compose_config":{}})"); },
       "Error getting config: config.json holds no \"version_info\"\n"
       "Error checking for update: config.json holds no \"version_info\"\n"},
      {[&] { fs::remove(dir() + "/docker-compose.yaml"); },
       "Error getting version: open " + dir() + "/docker-compose.yaml: no such file or directory\n"},
  };
  for (auto& c : cases) {
    c.arrange();
    auto r = Run({"check_update", "--install_dir", dir()});
    EXPECT_EQ(r.code, 1) << c.want;
    EXPECT_THAT(r.out, HasSubstr(c.want));
    WriteText(dir() + "/config.json", record);
  }
  // With no flag and no environment variable the command runs non-interactively, so a missing
  // install folder is an error rather than a prompt.
  auto r = Run({"check_update"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "Checking for update...\nError checking for update: install directory is required in "
            "non-interactive mode\n");
  // The error names the path directly after "open ", which shows that the spaces typed before it
  // were dropped.
  r = Run({"check_update", "--non-interactive=false"}, {}, "  " + dir() + "  \n");
  EXPECT_EQ(r.code, 1);  // the compose file is gone since the last case
  EXPECT_THAT(r.out,
              StartsWith("Checking for update...\nEnter install directory: Error getting version: open " + dir()));
}

}  // namespace
}  // namespace vexlo::e2e
