/*
 * Runs the built CLI in a per-test scratch folder whose PATH holds only sh and small shell
 * wrappers that exec standin_docker.py, with a Python bucket server that reports its port on its
 * first output line. Tests steer these helpers only through files. SetDocker rewrites config.json
 * in the docker folder and DockerCalls parses calls.jsonl from it. SetRoute writes _routes.json
 * and BucketRequests reads _requests.log in the bucket root. PublishRelease packs a release with
 * the real zip or 7z and appends its SHA-256 entry to the stack index. SetUp must come first,
 * since it makes every folder and sets baseEnv_.
 */
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

// Returns the first of the two fixed interpreter paths that is executable, and the bare name only
// when neither is.
std::string python() {
  for (const char* p : {"/usr/bin/python3", "/usr/local/bin/python3"})
    if (::access(p, X_OK) == 0) return p;
  return "python3";
}

// The mode bits let the CLI run the wrapper through its PATH lookup, where its shebang line starts
// sh.
void writeExecutable(const std::string& path, const std::string& text) {
  WriteText(path, text);
  ::chmod(path.c_str(), 0755);
}

}  // namespace

// Reads the file as raw bytes. A missing file gives an empty string, which DockerCalls and
// BucketRequests then read as no entries.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parent folders are created first, and trunc replaces any earlier content rather than appending
// to it.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Splits on '\n', keeping empty lines between newlines and a final line that has no newline. A
// trailing newline adds no empty entry: "a\n\nb" gives {"a","","b"} and "a\n" gives {"a"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Streams the file in 64 KiB blocks through OpenSSL's EVP SHA-256 and returns the 32-byte digest
// as 64 lowercase hex characters. PublishRelease stores this as the index entry's hash.
std::string Sha256Hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high nibble first: 0xa7 gives "a7".
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// argv[0] must be a path, since execve does not search PATH. env becomes the child's entire
// environment. If a pipe cannot be made, the result keeps code -1 and empty output.
CliRun RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& cwd, const std::optional<std::string>& stdinText, int timeoutSeconds,
                  bool holdStdin) {
  CliRun run;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) || ::pipe(out_pipe) || ::pipe(err_pipe)) return run;
  std::vector<std::string> env_strings;
  // The strings and the pointer arrays into them are built before fork, so the child only calls
  // dup2, close, chdir, signal and execve.
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv is const, and execve needs char* pointers, so they point into this copy.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Every pipe end is closed in the child. A stray write end of stdout or stderr would keep the
    // parent from ever reading end of file, and a stray stdin write end would keep the child from
    // seeing end of input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    // Exit code 126 for a folder that cannot be entered and 127 for a failed execve, the codes a
    // shell reports.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    // As from a shell: the signals this test process ignores are back at their defaults.
    for (int sig : {SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // All input is written before any output is read. The write is resumed from off after a short
  // write, and the loop stops on an error such as EPIPE, which SIGPIPE being ignored turns into a
  // return value.
  if (stdinText) {
    const std::string& s = *stdinText;
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(in_pipe[1], s.data() + off, s.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  // Closing gives the child end of input. With holdStdin the end stays open until after waitpid,
  // so WaitingOnStdin can catch the child blocked in read.
  if (!holdStdin) ::close(in_pipe[1]);

  // Both outputs are drained in one poll loop, so a child filling one pipe cannot stall while the
  // parent waits on the other. A descriptor is set to -1 at end of file, and the loop ends when
  // both are.
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&run.out, &run.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    int n = 0;
    int map[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    // The 500 ms timeout lets the deadline be checked while the child prints nothing. After
    // SIGKILL its pipes close and the loop ends.
    int r = ::poll(p, n, 500);
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (r <= 0) continue;
    for (int k = 0; k < n; ++k) {
      // A hang-up with no data left makes read return 0, which closes that stream.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got <= 0) {
        ::close(p[k].fd);
        fds[map[k]] = -1;
      } else {
        sinks[map[k]]->append(buf, static_cast<size_t>(got));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (holdStdin) ::close(in_pipe[1]);
  // A death by signal is reported as 128 plus the signal, so a run killed at the deadline gives
  // 137.
  if (WIFEXITED(status))
    run.code = WEXITSTATUS(status);
  else
    run.code = 128 + WTERMSIG(status);
  return run;
}

// Matches a cmdline that starts with the CLI path and a NUL and holds arg as a whole NUL-delimited
// argument. Since the kernel ends cmdline with a NUL, this also matches the last argument. The
// first match in directory order is returned.
int FindCliProcess(const std::string& arg) {
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    std::string name = proc.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string cmdline = ReadText(proc.path().string() + "/cmdline");
    if (cmdline.rfind(std::string(VEXLO_CLI_PATH) + '\0', 0) == 0 &&
        cmdline.find('\0' + arg + '\0') != std::string::npos)
      return std::stoi(name);
  }
  return 0;
}

bool WaitingOnStdin(int pid) {
  // "0 0x0 ..." : the read system call on descriptor 0.
  return ReadText("/proc/" + std::to_string(pid) + "/syscall").rfind("0 0x0 ", 0) == 0;
}

// mkdtemp gives a unique scratch folder per test, with work, bin, docker and bucket folders inside
// it.
void E2eTest::SetUp() {
  char tmpl[] = "/tmp/vexlo-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  scratch_ = tmpl;
  workDir_ = scratch_ + "/work";
  fakeBin_ = scratch_ + "/bin";
  dockerDir_ = scratch_ + "/docker";
  bucketRoot_ = scratch_ + "/bucket";
  for (const auto& d : {workDir_, fakeBin_, dockerDir_, bucketRoot_}) fs::create_directories(d);

  // Only the stand-ins and a shell are on PATH.
  fs::create_symlink("/bin/sh", fakeBin_ + "/sh");
  SetDockerPresent(true);
  dockerConfig_ = nlohmann::json::object();
  // SetDocker merges into this in-memory copy, so it must begin as an empty object before any
  // test's patch.
  WriteText(dockerDir_ + "/config.json", dockerConfig_.dump());
  routes_ = nlohmann::json::object();

  // The bucket.
  std::string port = StartBucketServer({});
  ASSERT_FALSE(port.empty()) << "bucket server did not start";
  bucketUrl_ = "http://127.0.0.1:" + port;

  // The tool's own index lists only the built version, so its update check finds nothing newer.
  // The stack index starts with no entries.
  SetCliReleases({VEXLO_TEST_CLI_VERSION});
  SetStackIndex(R"({"entries":[]})");

  // baseEnv_ is the whole environment of each Run; nothing from the test process's environment
  // reaches the CLI.
  baseEnv_ = {
      {"PATH", fakeBin_},
      {"HOME", scratch_},
      {"LANG", "C"},
      {"VX_RELEASE_BASE_URL", bucketUrl_},
      {"VX_ZIP_PASSWORD", password_},
      {"VX_FAKE_DOCKER_DIR", dockerDir_},
  };
}

// The pid is recorded before the port is read, so TearDown stops the server even when no port
// arrives. The port is read one byte at a time up to the first newline.
std::string E2eTest::StartBucketServer(const std::vector<std::string>& extraArgs) {
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return "";
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    std::string py = python();
    std::string script = std::string(VEXLO_E2E_DIR) + "/bucket_server.py";
    std::vector<std::string> argv = {py, script, bucketRoot_};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(py.c_str(), args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  serverPids_.push_back(pid);
  std::string port;
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') port += c;
  ::close(out_pipe[0]);
  return port;
}

void E2eTest::TearDown() {
  for (int pid : serverPids_) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::error_code ec;
  // Folders made read-only by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(scratch_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so that chmod does not follow them out of the scratch folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  // On failure the folder is kept and its path printed for inspection.
  if (!HasFailure())
    fs::remove_all(scratch_, ec);
  else
    std::cerr << "scratch folder kept: " << scratch_ << "\n";
}

CliRun E2eTest::Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::optional<std::string>& input) {
  std::vector<std::string> argv = {VEXLO_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto full = baseEnv_;
  // Keys in env replace those in baseEnv_ one by one; the rest stay.
  for (const auto& [k, v] : env) full[k] = v;
  return RunProgram(argv, full, workDir_, input, 120, holdStdin_);
}

// A JSON merge patch: null deletes a key, objects merge recursively and other values replace. The
// whole config file is rewritten each time.
void E2eTest::SetDocker(const nlohmann::json& config) {
  dockerConfig_.merge_patch(config);
  WriteText(dockerDir_ + "/config.json", dockerConfig_.dump());
}

void E2eTest::SetDockerPresent(bool present) {
  std::string path = fakeBin_ + "/docker";
  if (present) {
    // The program name goes first to the script, so one script answers as docker and, from
    // SetStandaloneCompose, as docker-compose.
    writeExecutable(path, "#!/bin/sh\nexec " + python() + " " + VEXLO_E2E_DIR + "/standin_docker.py docker \"$@\"\n");
  } else {
    fs::remove(path);
  }
}

void E2eTest::SetStandaloneCompose(bool present) {
  std::string path = fakeBin_ + "/docker-compose";
  if (present) {
    writeExecutable(path,
                    "#!/bin/sh\nexec " + python() + " " + VEXLO_E2E_DIR + "/standin_docker.py docker-compose \"$@\"\n");
  } else {
    fs::remove(path);
  }
}

std::vector<DockerCall> E2eTest::DockerCalls() {
  std::vector<DockerCall> calls;
  for (const auto& line : Lines(ReadText(dockerDir_ + "/calls.jsonl"))) {
    // Each log line is one JSON object; env is optional and defaults to empty.
    auto j = nlohmann::json::parse(line);
    calls.push_back(
        {j["prog"], j["args"].get<std::vector<std::string>>(), j["cwd"], j.value("env", std::vector<std::string>{})});
  }
  return calls;
}

// A missing log reads as no calls, so removing the file clears it.
void E2eTest::ClearDockerCalls() { fs::remove(dockerDir_ + "/calls.jsonl"); }

void E2eTest::PutBucketFile(const std::string& path, const std::string& content) {
  WriteText(bucketRoot_ + "/" + path, content);
}

void E2eTest::SetRoute(const std::string& path, const nlohmann::json& behaviour) {
  // Routes accumulate across calls, and the whole file is rewritten with all of them.
  routes_[path] = behaviour;
  WriteText(bucketRoot_ + "/_routes.json", routes_.dump());
}

std::vector<std::string> E2eTest::BucketRequests() { return Lines(ReadText(bucketRoot_ + "/_requests.log")); }

void E2eTest::ClearBucketRequests() { fs::remove(bucketRoot_ + "/_requests.log"); }

void E2eTest::SetCliReleases(const std::vector<std::string>& versions) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& v : versions) entries.push_back({{"version", v}, {"changelog", "tool release " + v}});
  PutBucketFile("SelfHosted/vx-self-hosted-cli/RELEASES", nlohmann::json{{"entries", entries}}.dump());
}

void E2eTest::SetStackIndex(const std::string& json) { PutBucketFile("SelfHosted/vx-self-hosted/RELEASES", json); }

void E2eTest::BuildZip(const std::string& tree, const std::string& zipPath, Encryption enc,
                       const std::string& password) {
  std::vector<std::string> argv;
  switch (enc) {
    case Encryption::None:
      // -y stores symlinks as links. The run's cwd is the tree, so "." archives its contents under
      // relative paths.
      argv = {"/usr/bin/zip", "-q", "-r", "-y", zipPath, "."};
      break;
    case Encryption::Traditional:
      argv = {"/usr/bin/zip", "-q", "-r", "-y", "-P", password, zipPath, "."};
      break;
    case Encryption::Aes256:
    case Encryption::Aes128:
      // AES encryption uses 7z, because the zip options above only give traditional encryption.
      argv = {"/usr/bin/7z",   "a",     "-bso0",
              "-bsp0",         "-tzip", enc == Encryption::Aes256 ? "-mem=AES256" : "-mem=AES128",
              "-p" + password, zipPath, "."};
      break;
  }
  auto run = RunProgram(argv, {{"PATH", "/usr/bin:/bin"}}, tree, std::nullopt);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
}

nlohmann::json E2eTest::PublishRelease(const ReleaseSpec& rel) {
  std::string src = rel.sourceTree.empty() ? std::string(VEXLO_E2E_DIR) + "/../fixtures/release" : rel.sourceTree;
  std::string tree = scratch_ + "/pkg-" + rel.pgk;
  // The tree is rebuilt for each pgk, so publishing the same pgk again keeps no files from the
  // earlier build.
  fs::remove_all(tree);
  fs::create_directories(tree);
  fs::copy(src, tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The backend image archive the tool loads.
  WriteText(tree + "/images/vx-self-hosted_" + rel.backend + ".tar", "image archive of backend " + rel.backend + "\n");
  // An extra file with a fixture file's path overwrites it.
  for (const auto& [path, content] : rel.extraFiles) WriteText(tree + "/" + path, content);

  std::string name = "vx-self-hosted_" + rel.pgk + ".zip";
  std::string zip = scratch_ + "/" + name;
  // zip and 7z both add to an existing archive, so an old archive of the same name is removed
  // first.
  fs::remove(zip);
  BuildZip(tree, zip, rel.encryption, password_);
  fs::create_directories(bucketRoot_ + "/SelfHosted/vx-self-hosted");
  fs::copy_file(zip, bucketRoot_ + "/SelfHosted/vx-self-hosted/" + name, fs::copy_options::overwrite_existing);

  nlohmann::json entry = {{"pgk", rel.pgk},       {"client", rel.client},       {"backend", rel.backend},
                          {"config", rel.config}, {"changelog", rel.changelog}, {"hash", Sha256Hex(zip)}};
  // Entries accumulate in publish order, and each call rewrites the whole index with the new entry
  // last.
  stackEntries_.push_back(entry);
  SetStackIndex(nlohmann::json{{"entries", stackEntries_}}.dump());
  return entry;
}

}  // namespace vexlo::e2e
