// install as an administrator runs it: stand-in docker, loopback bucket, real packages.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Returns the permission bits, including the setuid, setgid and sticky bits kept by the 07777
// mask, so results compare directly with octal literals such as 0600. lstat reports a symbolic
// link's own bits rather than its target's, and because st is zero-initialised a path that cannot
// be read yields 0, which fails every mode check below.
unsigned mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Lists bare names of the direct children, sorted by byte value so ElementsAre can match a fixed
// order: Vexlo-1.10.0 sorts before Vexlo-1.9.0 because '1' < '9', and Vexlo-… before Vexlo.…
// because '-' < '.'. The error_code overload makes a missing directory read as empty instead of
// throwing, so the polling thread can call it before the install directory exists, and an empty
// result holds for an absent folder as well as an empty one.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Matches the NAME= prefix with the '=' included, so a name never matches a longer key that merely
// starts with it, and the first matching line wins. The "<missing>" result keeps an absent key
// apart from one written with an empty value, as with S3_ENDPOINT "" versus "<missing>" below.
std::string envValue(const std::string& env, const std::string& name) {
  for (const auto& line : Lines(env))
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "<missing>";
}

class InstallTest : public E2eTest {
 protected:
  // A child of the per-test scratch area that does not exist yet, so each run creates it and the
  // failure tests can check that it is gone again.
  std::string dir() const { return scratch_ + "/stack"; }
  // Passed through the child's environment map rather than a shell, so the hyphenated variable
  // name can be used as it is.
  std::map<std::string, std::string> NonInteractive() { return {{"VX_NON-INTERACTIVE", "true"}}; }
};

TEST_F(InstallTest, NonInteractiveDefaultsBuildACompleteInstallDirectory) {
  auto release = PublishRelease({.pgk = "1.4.0", .client = "1.11.0", .backend = "1.4.2", .config = "1.3.0"});
  // The domain carries a scheme and surrounding spaces; the DOMAIN_NAME check further down shows
  // both are stripped to vx.example.com.
  auto r = Run({"install", "--install_dir", dir(), "--domain", " https://vx.example.com "}, NonInteractive());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  // Output, line by line (the progress text is one line of carriage returns).
  auto lines = Lines(r.out);
  // Sixteen lines: the six checked one by one plus the ten matched in rest. The progress text
  // counts as one line because it advances with carriage returns only.
  ASSERT_EQ(lines.size(), 16u) << r.out;
  EXPECT_EQ(lines[0], "Installing Vexlo self-host stack...");
  EXPECT_EQ(lines[1], "Downloading release 1.4.0");
  EXPECT_THAT(lines[2], StartsWith("\rDownloading: "));
  EXPECT_THAT(lines[2], testing::EndsWith("\rDownloading: 100.00%"));
  // The temporary folder is vx_tmp plus digits inside the install directory, and the package is
  // named after the pgk version 1.4.0.
  EXPECT_THAT(lines[3], testing::MatchesRegex("Downloaded release to .*/stack/vx_tmp[0-9]+/vx-self-hosted_1.4.0.zip"));
  EXPECT_THAT(lines[4], testing::MatchesRegex("Extracting release to .*/stack/vx_tmp[0-9]+"));
  EXPECT_THAT(lines[5], testing::MatchesRegex("Extracted release to .*/stack/vx_tmp[0-9]+"));
  std::vector<std::string> rest(lines.begin() + 6, lines.end());
  EXPECT_THAT(rest,
              ElementsAre("Creating config file...", "Loading Docker image ...",
                          "Copying configuration files to installation directory...", "Creating docker-compose file...",
                          "Creating environment file...", "Generating data directories...",
                          "Generating client update directory...", "Installation complete.",
                          "Please checkout our documentation for further configurations before you start the "
                          "stack.",
                          VEXLO_TEST_DOCS_URL));

  // The install directory.
  EXPECT_THAT(entries(dir()), ElementsAre(".env", "config", "config.json", "data", "docker-compose.yaml"));
  // Compared byte for byte, so key order, compact spacing and the defaults (ssl and lets_encrypt
  // false, minio and postgres true, metrics false) are all fixed; the hash is taken from the
  // published release.
  EXPECT_EQ(ReadText(dir() + "/config.json"),
            R"({"compose_config":{"ssl":false,"lets_encrypt":false,"minio":true,"postgres":true,"metrics":false},)"
            R"("version_info":{"pgk":"1.4.0","client":"1.11.0","backend":"1.4.2","config":"1.3.0",)"
            R"("changelog":"First release","hash":")" +
                release["hash"].get<std::string>() + R"("}})");
  // The .env file holds generated passwords and client secrets, so only its owner may read it,
  // while config.json stays readable by all.
  EXPECT_EQ(mode(dir() + "/.env"), 0600u);
  EXPECT_EQ(mode(dir() + "/config.json"), 0644u);
  std::string compose = ReadText(dir() + "/docker-compose.yaml");
  EXPECT_THAT(compose, StartsWith("# DO NOT MODIFY THIS FILE MANUALLY\nname: vx_stack\n"));
  EXPECT_THAT(compose, HasSubstr("${POSTGRES_DATA_PATH}"));
  EXPECT_THAT(compose, Not(HasSubstr("./data/postgres")));
  EXPECT_THAT(compose, HasSubstr("${TRAEFIK_DATA_PATH}:/data"));
  std::string env = ReadText(dir() + "/.env");
  EXPECT_EQ(envValue(env, "DOMAIN_NAME"), "vx.example.com");
  EXPECT_EQ(envValue(env, "KEYCLOAK_PASSWORD").size(), 16u);
  EXPECT_EQ(envValue(env, "HTTP_SCHEME"), "http");
  // Both keys are absent, not empty: MinIO is installed by default so no external S3 endpoint is
  // written, and metrics are off so no Grafana password is.
  EXPECT_EQ(envValue(env, "S3_ENDPOINT"), "<missing>");
  EXPECT_EQ(envValue(env, "GRAFANA_PASSWORD"), "<missing>");
  // The realm file must carry the same client secrets as .env, and the text adminCliSecret must no
  // longer appear in it.
  std::string realm = ReadText(dir() + "/config/keycloak/vexlo-realm.json");
  EXPECT_THAT(realm, HasSubstr(envValue(env, "ADMIN_CLI_CLIENT_SECRET")));
  EXPECT_THAT(realm, HasSubstr(envValue(env, "DASHBOARD_CLIENT_SECRET")));
  EXPECT_THAT(realm, Not(HasSubstr("adminCliSecret")));
  // The script must stay executable and use LF line endings, since a shell reading CRLF sees a
  // carriage return at the end of each command.
  EXPECT_EQ(mode(dir() + "/config/scripts/init.sh"), 0755u);
  EXPECT_THAT(ReadText(dir() + "/config/scripts/init.sh"), Not(HasSubstr("\r\n")));
  EXPECT_THAT(entries(dir() + "/data"), ElementsAre("minio", "postgres", "traefik", "vx_backend"));
  EXPECT_TRUE(entries(dir() + "/data/traefik").empty());
  // Client updates: the three highest versions of each kind, and Vexlo.dmg.
  EXPECT_THAT(entries(dir() + "/data/vx_backend/updates"),
              ElementsAre("Vexlo-1.10.0-delta.nupkg", "Vexlo-1.10.0-full.nupkg", "Vexlo-1.11.0-delta.nupkg",
                          "Vexlo-1.11.0-full.nupkg", "Vexlo-1.9.0-delta.nupkg", "Vexlo-1.9.0-full.nupkg",
                          "Vexlo.1.10.0.dmg", "Vexlo.1.11.0.dmg", "Vexlo.dmg"));

  // Docker: environment check (the probe that picks the plugin, then its version),
  // image load from the package, one merge run after its own probe.
  auto calls = DockerCalls();
  std::vector<std::vector<std::string>> args;
  for (const auto& c : calls) args.push_back(c.args);
  // Six calls: server version, the compose probe that picks the plugin, the plugin's version
  // check, the image load, the probe before the merge and the merge itself. calls[2] running
  // docker shows the plugin, not a standalone binary, was checked.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(args[0], (std::vector<std::string>{"version", "--format", "{{.Server.Version}}"}));
  EXPECT_EQ(args[1], (std::vector<std::string>{"compose", "version"}));
  EXPECT_EQ(args[2], (std::vector<std::string>{"compose", "version"}));
  EXPECT_EQ(calls[2].prog, "docker");  // the plugin answered, so its version was checked
  // Erasing the first probe shifts the rest down by one: the load moves to index 2, the merge's
  // probe to 3 and compose config to 4.
  args.erase(args.begin() + 1);
  EXPECT_EQ(args[2][0], "load");
  // The image tar is named after the backend version 1.4.2, not the package version 1.4.0, and
  // lies in the extracted temporary folder.
  EXPECT_THAT(args[2][2], testing::MatchesRegex(".*/stack/vx_tmp[0-9]+/images/vx-self-hosted_1.4.2.tar"));
  EXPECT_EQ(args[3], (std::vector<std::string>{"compose", "version"}));
  // Twelve arguments: compose, four files at positions 2, 4, 6 and 8 each preceded by one
  // argument, and the three-word tail; with metrics off no fifth file is passed.
  ASSERT_EQ(args[4].size(), 12u);
  EXPECT_EQ(args[4][0], "compose");
  EXPECT_THAT(args[4][2], testing::EndsWith("/compose/base_compose.yaml"));
  EXPECT_THAT(args[4][4], testing::EndsWith("/compose/traefik_http_compose.yaml"));
  EXPECT_THAT(args[4][6], testing::EndsWith("/compose/minio_http_compose.yaml"));
  EXPECT_THAT(args[4][8], testing::EndsWith("/compose/postgres_compose.yaml"));
  // Without interpolation and path resolution the merged file keeps ${…} references and relative
  // paths as written, which the compose checks above depend on.
  EXPECT_THAT(std::vector<std::string>(args[4].end() - 3, args[4].end()),
              ElementsAre("config", "--no-interpolate", "--no-path-resolution"));
}

TEST_F(InstallTest, ChoicesThatChangeFiles) {
  PublishRelease({.encryption = Encryption::Traditional});
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> data;
    std::map<std::string, std::string> env;
  } cases[] = {
      // Own certificates: certs folder and the Traefik copy; no Let's Encrypt e-mail line.
      {{"--ssl", "--lets_encrypt=false", "--minio=false", "--postgres=f", "--domain", "LOCALHOST"},
       {"traefik", "vx_backend"},
       {{"HTTP_SCHEME", "https"},
        {"HTTP_PORT", "443"},
        {"LETS_ENCRYPT_EMAIL", "<missing>"},
        {"MINIO_SECRET_KEY", "<missing>"},
        {"S3_ENDPOINT", ""},
        {"POSTGRES_PASSWORD", "kinwelto"}}},
      // Let's Encrypt with an e-mail, MinIO on another domain, metrics.
      {{"--ssl", "--lets_encrypt_email", "ops@example.com", "--metrics", "--domain", "vx.example.com"},
       {"grafana", "loki", "minio", "postgres", "prometheus", "traefik", "vx_backend"},
       {{"LETS_ENCRYPT_EMAIL", "ops@example.com"},
        {"MINIO_DOMAIN_NAME", "vx.example.com"},
        {"GRAFANA_USER_ID", std::to_string(::getuid())},
        {"GRAFANA_GROUP_ID", std::to_string(::getgid())}}},
      // ssl off: lets_encrypt recorded false whatever its setting.
      {{"--lets_encrypt", "--lets_encrypt_email", "not-an-address", "--domain", "localhost"},
       {"minio", "postgres", "traefik", "vx_backend"},
       {{"LETS_ENCRYPT_EMAIL", ""}, {"MINIO_DOMAIN_NAME", "127.0.0.1"}}},
  };
  // n numbers the target folders stack0, stack1 and stack2, so the checks after the loop can
  // return to the first and third case by suffix.
  int n = 0;
  for (const auto& c : cases) {
    std::string target = dir() + std::to_string(n++);
    std::vector<std::string> args = {"install", "--install_dir", target};
    // In the first case --postgres=f is an accepted false spelling; in the third an e-mail that is
    // no address still passes, because SSL is off and the e-mail is written empty.
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args, NonInteractive());
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(entries(target + "/data"), c.data) << c.flags[0];
    std::string env = ReadText(target + "/.env");
    // "<missing>" demands that the key be absent and "" that it be present with an empty value;
    // the first case expects S3_ENDPOINT empty once MinIO is left out.
    for (const auto& [k, v] : c.env) EXPECT_EQ(envValue(env, k), v) << k;
  }
  // Own-certificate mode: an empty certs folder and the Traefik configuration copy.
  EXPECT_TRUE(entries(dir() + "0/data/traefik/certs").empty());
  EXPECT_EQ(ReadText(dir() + "0/data/traefik/dynamic_conf.yaml"),
            ReadText(dir() + "0/config/traefik/dynamic_conf.yaml"));
  EXPECT_THAT(ReadText(dir() + "0/config.json"), StartsWith(R"({"compose_config":{"ssl":true,"lets_encrypt":false,)"));
  // The third case passed --lets_encrypt without --ssl, and lets_encrypt is still recorded false.
  EXPECT_THAT(ReadText(dir() + "2/config.json"),
              StartsWith(R"({"compose_config":{"ssl":false,"lets_encrypt":false,"minio":true,)"));
  EXPECT_THAT(ReadText(dir() + "1/docker-compose.yaml"), HasSubstr("rabbitmq:3.13.4-management"));
}

TEST_F(InstallTest, InteractiveAnswersEveryPrompt) {
  PublishRelease({});
  // Answers in prompt order: directory; domain, where both scheme prefixes, the trailing slash and
  // the spaces are dropped to give vx.example.com; y for SSL; an empty line, which the summary
  // shows as yes for Let's Encrypt; the e-mail, trimmed; n for MinIO; empty, yes for Postgres; y
  // for metrics; y to confirm.
  std::string input = dir() + "\n http://https://vx.example.com/ \ny\n\n ops+vx@my-host.example.org \nn\n\ny\ny\n";
  auto r = Run({"install"}, {}, input);
  ASSERT_EQ(r.code, 0) << r.out;
  // Prompts run together without newlines because the answers come from a pipe and are not echoed;
  // the summary is printed before the confirmation prompt.
  EXPECT_THAT(r.out, StartsWith("Installing Vexlo self-host stack...\n"
                                "Enter install directory: "
                                "Enter domain name or IP (without http or https): "
                                "Do you want to enable SSL for https? (y/n): "
                                "Do you want to use Let's Encrypt for SSL? (y/n): "
                                "Enter your email for Let's Encrypt (optional): "
                                "Email for Let's Encrypt: ops+vx@my-host.example.org\n"
                                "Do you want to install Minio (recommended)? (y/n): "
                                "Minio will not be installed.\n Please make sure to setup all S3 environment variables "
                                "in the generated .env file after finished install.\n"
                                "Do you want to install Postgres (recommended)? (y/n): "
                                "Do you want to install the metrics stack (Grafana, Prometheus, Loki)? (y/n): "
                                "Installation directory: " +
                                dir() +
                                "\nSSL: true\nLet's Encrypt: true\nDomain: vx.example.com\nMinio: false\n"
                                "Postgres: true\nMetrics: true\n"
                                "Do you want to continue with the installation? (y/n): Downloading release 1.0.0\n"));
  EXPECT_THAT(r.out, HasSubstr("Installation complete.\n"));
  EXPECT_THAT(ReadText(dir() + "/config.json"),
              StartsWith(R"({"compose_config":{"ssl":true,"lets_encrypt":true,"minio":false,"postgres":true,)"
                         R"("metrics":true},)"));
  EXPECT_EQ(envValue(ReadText(dir() + "/.env"), "LETS_ENCRYPT_EMAIL"), "ops+vx@my-host.example.org");
}

TEST_F(InstallTest, PromptEndingsLeaveNothingBehind) {
  PublishRelease({});
  struct Case {
    std::string input;
    int code;
    std::string tail;
  } cases[] = {
      {"D\nvx.example.com\nn\nn\ny\nn\nyes\n", 0, "Installation aborted.\n"},
      {"D\nvx.example.com\ny\ny\nops@example\n", 1,
       "Invalid email format.\nError installing Vexlo self-host stack: invalid email format\n"},
      {"D\nvx.example.com\ny\ny\nops@example.travel\n", 1,
       "Invalid email format.\nError installing Vexlo self-host stack: invalid email format\n"},
      {"D\n   \n", 1, "Error installing Vexlo self-host stack: domain name is required\n"},
      {"D\nvx.example.com\ny\n", 1,
       "Do you want to use Let's Encrypt for SSL? (y/n): Error reading Let's Encrypt input: EOF\n"
       "Error installing Vexlo self-host stack: EOF\n"},
      {"D\nvx.example.com\nn\nn\ny\nn\n", 1,
       "Do you want to continue with the installation? (y/n): Error reading confirmation: EOF\n"
       "Error installing Vexlo self-host stack: EOF\n"},
  };
  // Cases are copied so the leading D can be replaced by the install directory path. In the first
  // case "yes" at the confirmation still aborts with exit code 0; the e-mail cases stop right
  // after the address; the last two end the input before the Let's Encrypt and confirmation
  // prompts, which then read EOF.
  for (auto c : cases) {
    c.input.replace(0, 1, dir());
    auto r = Run({"install"}, {}, c.input);
    EXPECT_EQ(r.code, c.code) << c.input;
    EXPECT_THAT(r.out, testing::EndsWith(c.tail)) << c.input;
    // No ending, the clean abort included, leaves the install directory behind; the bucket check
    // after the loop shows none of them reached the download.
    EXPECT_FALSE(fs::exists(dir())) << c.input;
  }
  // Nothing but the tool's own index was asked for: no run got as far as the download.
  for (const auto& path : BucketRequests()) EXPECT_EQ(path, "/SelfHosted/vx-self-hosted-cli/RELEASES");
}

TEST_F(InstallTest, RefusedInstallDirectories) {
  PublishRelease({});
  // A folder holding only a hidden file still counts as not empty.
  fs::create_directories(dir());
  WriteText(dir() + "/.hidden", "x");
  auto r = Run({"install", "--install_dir", dir(), "--domain", "vx"}, NonInteractive());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, testing::EndsWith("Error preparing install directory: install directory is not empty\n"
                                       "Error installing Vexlo self-host stack: install directory is not empty\n"));
  WriteText(scratch_ + "/file", "x");
  r = Run({"install", "--install_dir", scratch_ + "/file", "--domain", "vx"}, NonInteractive());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error preparing install directory: install path exists but is not a directory\n"));
  // Without --domain a non-interactive run fails before the directory is created.
  r = Run({"install", "--install_dir", dir() + "2"}, NonInteractive());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.out).back(),
            "Error installing Vexlo self-host stack: domain name is required in non-interactive mode");
  EXPECT_FALSE(fs::exists(dir() + "2"));
  // A newline inside the domain is refused as a control character, again before any directory
  // exists.
  r = Run({"install", "--install_dir", dir() + "3", "--domain", "vx\nEVIL=1"}, NonInteractive());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("domain name must not contain control characters"));
  EXPECT_FALSE(fs::exists(dir() + "3"));
}

TEST_F(InstallTest, FailuresRemoveTheTemporaryDirectory) {
  PublishRelease({});
  // A failing image load after config.json was written: the directory this run made is gone again.
  SetDocker({{"fail", {{"load", 1}}}, {"stdout", {{"load", ""}}}, {"stderr", {{"load", "no space left on device\n"}}}});
  auto r = Run({"install", "--install_dir", dir(), "--domain", "vx"}, NonInteractive());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error installing Docker image: error loading Docker image: exit status 1, output: "
                               "no space left on device\n\nRestored " +
                               dir() + " to how it was before the install.\n"));
  // The install directory did not exist before the run, so restoring it removes it entirely.
  EXPECT_FALSE(fs::exists(dir()));

  // A digest mismatch leaves the directory empty again.
  SetStackIndex(R"({"entries":[{"pgk":"1.0.0","backend":"1.0.0","hash":"00"}]})");
  r = Run({"install", "--install_dir", dir() + "2", "--domain", "vx"}, NonInteractive());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error downloading latest release: hash mismatch: "));
  // entries reads a missing folder as empty too, so this holds whether the folder was removed or
  // emptied.
  EXPECT_TRUE(entries(dir() + "2").empty());

  // A package that does not open with the password.
  password_ = "another-password";
  // The tool's VX_ZIP_PASSWORD now fails to open the package, and the failure must not quote that
  // password.
  baseEnv_["VX_ZIP_PASSWORD"] = "wrong-password";
  r = Run({"install", "--install_dir", dir() + "3", "--domain", "vx"}, NonInteractive());
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error downloading latest release: "));
  EXPECT_THAT(r.out, Not(HasSubstr("wrong-password")));
  EXPECT_TRUE(entries(dir() + "3").empty());
}

// The package password is the tool's alone: no docker child sees it, while the rest
// of the environment reaches them.
TEST_F(InstallTest, DockerNeverSeesThePackagePassword) {
  PublishRelease({});
  auto r = Run({"install", "--install_dir", dir(), "--domain", "vx"}, NonInteractive());
  ASSERT_EQ(r.code, 0) << r.out;
  auto calls = DockerCalls();
  ASSERT_THAT(calls, testing::SizeIs(testing::Ge(3u)));  // version checks, load, compose config
  for (const auto& call : calls) {
    // call.env is matched element by element against bare names, so it holds variable names; the
    // password must be absent from every call while VX_FAKE_DOCKER_DIR must still reach each one,
    // showing the environment is filtered rather than dropped.
    EXPECT_THAT(call.env, Not(testing::Contains("VX_ZIP_PASSWORD"))) << testing::PrintToString(call.args);
    EXPECT_THAT(call.env, testing::Contains("VX_FAKE_DOCKER_DIR"));
  }
}

TEST_F(InstallTest, InterruptedDownloadRemovesTheTemporaryDirectory) {
  PublishRelease({});
  // The package route is served with the drip setting so the transfer is still running when the
  // signal arrives.
  SetRoute("/SelfHosted/vx-self-hosted/vx-self-hosted_1.0.0.zip", {{"drip", 1.0}});
  // Polls every 50 ms for at most 200 rounds, about ten seconds, and sends nothing if no non-empty
  // vx_tmp folder appears.
  std::thread killer([this] {
    // Wait for the temporary directory, then interrupt the tool.
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const auto& e : entries(dir())) {
        // A vx_tmp folder with something in it means the package file exists and the download has
        // begun; the extra 300 ms lets it get under way.
        if (e.rfind("vx_tmp", 0) == 0 && !entries(dir() + "/" + e).empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // FindCliProcess gives 0 when no matching process is found, and then no signal is sent.
          if (int pid = FindCliProcess(dir())) ::kill(pid, SIGTERM);
          return;
        }
      }
    }
  });
  auto r = Run({"install", "--install_dir", dir(), "--domain", "vx"}, NonInteractive());
  // Joined before the checks so the signal has been sent and the thread no longer reads the
  // directory.
  killer.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.out).back(), "Error installing Vexlo self-host stack: interrupted");
  // The temporary folder is gone; the install directory is empty or absent, since entries reads
  // both as empty.
  EXPECT_TRUE(entries(dir()).empty()) << r.out;
}

// Interrupted while it waits at a prompt: the same one error, nothing created.
TEST_F(InstallTest, InterruptedAtAPrompt) {
  // Keeps standard input open with nothing on it, so the prompt waits instead of reading EOF.
  holdStdin_ = true;
  std::thread killer([this] {
    for (int i = 0; i < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      int pid = FindCliProcess(dir());  // this test's run only
      // The signal is sent only once the process blocks reading standard input, so it lands while
      // the domain prompt waits.
      if (pid && WaitingOnStdin(pid)) {
        ::kill(pid, SIGINT);
        return;
      }
    }
    // ADD_FAILURE is non-fatal and may be called from this thread; a fatal assertion here could
    // not end the test.
    ADD_FAILURE() << "the prompt was never reached";
  });
  // With the install directory given as a flag, the first prompt is the domain question.
  auto r = Run({"install", "--non-interactive=false", "--install_dir", dir()}, {}, "");
  killer.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "Installing Vexlo self-host stack...\n"
            "Enter domain name or IP (without http or https): Error reading domain: interrupted\n"
            "Error installing Vexlo self-host stack: interrupted\n");
  EXPECT_FALSE(fs::exists(dir()));
}

}  // namespace
}  // namespace vexlo::e2e
