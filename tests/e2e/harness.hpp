// End-to-end harness: runs the built vexlo-cli in a scratch folder with a stand-in
// docker first on PATH and a loopback release bucket.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::e2e {

// What ends every failure of the tool's own update check.
inline constexpr char kSkipHint[] = " (to run without this check: --skip-update-check or VX_SKIP_UPDATE_CHECK=true)";

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

struct DockerCall {
  std::string prog;  // "docker" or "docker-compose"
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // names of the variables it saw
};

enum class Encryption { None, Traditional, Aes256, Aes128 };

// A release to publish in the bucket.
struct ReleaseSpec {
  std::string pgk = "1.0.0";
  std::string client = "1.0.0";
  std::string backend = "1.0.0";
  std::string config = "1.0.0";
  std::string changelog = "First release";
  Encryption encryption = Encryption::Aes256;
  // Folder whose contents become the package (default: tests/fixtures/release).
  std::string sourceTree;
  // Extra or replacement files in the package: path -> content.
  std::map<std::string, std::string> extraFiles;
};

// Runs a program and collects its output. Kills it after `timeoutSeconds`.
// With holdStdin the input stays open (no end of input) until the program ends.
CliRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& cwd, const std::optional<std::string>& stdinText, int timeoutSeconds = 120,
                  bool holdStdin = false);

// The pid of a running vexlo-cli whose arguments include `arg`; 0 when none.
int FindCliProcess(const std::string& arg);

// Whether the process is blocked reading its standard input.
bool WaitingOnStdin(int pid);

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
std::string Sha256Hex(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs vexlo-cli with the harness environment plus `env`; stdin gets `input` and
  // is then closed (nullopt: closed at once).
  CliRun Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
             const std::optional<std::string>& input = std::nullopt);

  // The stand-in docker's answers (see standin_docker.py), merged in as a JSON merge
  // patch: a null value removes a key (use plugin_output/plugin_exit to take the
  // plugin away).
  void SetDocker(const nlohmann::json& config);
  // Puts docker-compose (standalone) on PATH, or takes docker itself off it.
  void SetStandaloneCompose(bool present);
  void SetDockerPresent(bool present);
  std::vector<DockerCall> DockerCalls();
  void ClearDockerCalls();

  // Bucket contents and behaviour.
  void PutBucketFile(const std::string& path, const std::string& content);
  void SetRoute(const std::string& path, const nlohmann::json& behaviour);
  std::vector<std::string> BucketRequests();
  void ClearBucketRequests();
  std::string BucketUrl() const { return bucketUrl_; }
  // Starts one more bucket server over the same folder with extra arguments
  // (such as --tls CERT KEY); returns its port. Stopped at tear-down.
  std::string StartBucketServer(const std::vector<std::string>& extraArgs);
  // Writes the tool's own index with the given versions (oldest first).
  void SetCliReleases(const std::vector<std::string>& versions);
  // Writes the stack index verbatim.
  void SetStackIndex(const std::string& json);

  // Builds a package with the real zip/7z from the release fixture and publishes it
  // with its digest in the stack index (appended as the latest entry).
  nlohmann::json PublishRelease(const ReleaseSpec& rel);

  // Builds a ZIP of `tree` at `zipPath` with the given encryption and password.
  void BuildZip(const std::string& tree, const std::string& zipPath, Encryption enc, const std::string& password);

  std::string scratch_;                                       // per-test folder
  std::string workDir_;                                       // the tool's working directory
  std::string password_ = "e2e-Test-Passw0rd-for-packages!";  // VX_ZIP_PASSWORD of the runs
  bool holdStdin_ = false;                                    // Run keeps standard input open
  std::map<std::string, std::string> baseEnv_;

 private:
  std::string fakeBin_;
  std::string dockerDir_;
  std::string bucketRoot_;
  std::string bucketUrl_;
  std::vector<int> serverPids_;
  nlohmann::json dockerConfig_;
  nlohmann::json routes_;
  nlohmann::json stackEntries_ = nlohmann::json::array();
};

}  // namespace vexlo::e2e
