#include "platform/process.hpp"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/terminal.hpp"

namespace vexlo {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// PATH search as execvp does it, but without running anything: an empty element
// means the current directory; an unset or empty PATH finds nothing.
std::optional<std::string> FindOnPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr || *path_env == '\0') return std::nullopt;
  std::string path = path_env;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir.push_back('.');
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Why the child did not start: written by the child into a close-on-exec pipe.
struct StartFailure {
  int stage;  // 1 = chdir, 2 = exec, 3 = setup
  int err;
};

class SystemRunner final : public ProcessRunner {
 public:
  explicit SystemRunner(Terminal& term) : term_(term) {}

  std::optional<std::string> LookPath(const std::string& name) override { return FindOnPath(name); }

  ProcessResult Run(const ProcessSpec& child) override {
    ProcessResult result;
    term_.Flush();
    if (child.argv.empty()) {
      result.status = Fail("exec: no command");
      return result;
    }
    // A name with a slash is run as given (exec reports what is wrong with it);
    // any other name must be found on PATH.
    std::optional<std::string> program = child.argv[0];
    if (child.argv[0].find('/') == std::string::npos) {
      program = FindOnPath(child.argv[0]);
      if (!program) {
        result.status = Fail("exec: \"" + child.argv[0] + "\": executable file not found in $PATH");
        return result;
      }
      // Found through a relative PATH element: anchor it before the child changes directory.
      if (program->front() != '/') {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (!ec) program = (cwd / *program).string();
      }
    }

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int status_pipe[2] = {-1, -1};
    auto fail_setup = [&](const char* what) {
      result.status = Fail(std::string(what) + ": " + ErrnoText(errno));
      CloseFd(out_pipe[0]); CloseFd(out_pipe[1]);
      CloseFd(err_pipe[0]); CloseFd(err_pipe[1]);
      CloseFd(status_pipe[0]); CloseFd(status_pipe[1]);
      return result;
    };
    if (child.stdoutMode == OutputMode::Capture && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail_setup("pipe");
    if (child.stderrMode == OutputMode::Capture && ::pipe2(err_pipe, O_CLOEXEC) != 0) return fail_setup("pipe");
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return fail_setup("pipe");

    std::vector<char*> argv;
    argv.reserve(child.argv.size() + 1);
    for (const auto& a : child.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return fail_setup("fork");
    if (pid == 0) {
      // Child: only async-signal-safe calls from here on.
      auto die = [&](int stage) {
        StartFailure f{stage, errno};
        ssize_t ignored = ::write(status_pipe[1], &f, sizeof f);
        (void)ignored;
        ::_exit(127);
      };
      int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (devnull < 0) die(3);
      if (child.stdinMode == StdinMode::Empty && ::dup2(devnull, STDIN_FILENO) < 0) die(3);
      // Standard error passed through must reach the tool's own standard output,
      // so it is wired before standard output is redirected.
      if (child.stderrMode == OutputMode::PassThrough && ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) die(3);
      switch (child.stdoutMode) {
        case OutputMode::Capture:
          if (::dup2(out_pipe[1], STDOUT_FILENO) < 0) die(3);
          break;
        case OutputMode::Discard:
        case OutputMode::ToStdout:
          if (::dup2(devnull, STDOUT_FILENO) < 0) die(3);
          break;
        case OutputMode::PassThrough:
          break;
      }
      switch (child.stderrMode) {
        case OutputMode::Capture:
          if (::dup2(err_pipe[1], STDERR_FILENO) < 0) die(3);
          break;
        case OutputMode::Discard:
          if (::dup2(devnull, STDERR_FILENO) < 0) die(3);
          break;
        case OutputMode::PassThrough:
          break;
        case OutputMode::ToStdout:
          // Same open file as standard output: one pipe, so write order is kept.
          if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) die(3);
          break;
      }
      // The child starts with default signal handling whatever the tool installed.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGHUP, SIG_DFL);
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!child.workDir.empty() && ::chdir(child.workDir.c_str()) != 0) die(1);
      ::execv(program->c_str(), argv.data());
      die(2);
    }

    CloseFd(out_pipe[1]);
    CloseFd(err_pipe[1]);
    CloseFd(status_pipe[1]);

    // Collect the captured streams until both are closed.
    std::vector<pollfd> fds;
    auto drain = [&]() {
      for (;;) {
        fds.clear();
        if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_pipe[0] >= 0) fds.push_back({err_pipe[0], POLLIN, 0});
        if (fds.empty()) return;
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) {
          if (errno == EINTR) continue;
          return;
        }
        for (auto& p : fds) {
          if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
          char buf[16384];
          ssize_t r = ::read(p.fd, buf, sizeof buf);
          if (r < 0 && errno == EINTR) continue;
          std::string& target = (p.fd == out_pipe[0]) ? result.out : result.err;
          if (r <= 0) {
            if (p.fd == out_pipe[0]) CloseFd(out_pipe[0]); else CloseFd(err_pipe[0]);
            continue;
          }
          target.append(buf, static_cast<size_t>(r));
        }
      }
    };
    drain();

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
      if (errno != EINTR) break;
    }

    StartFailure failure{};
    ssize_t got;
    do {
      got = ::read(status_pipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    CloseFd(status_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
      switch (failure.stage) {
        case 1:
          result.status = Fail("chdir " + child.workDir + ": " + ErrnoText(failure.err));
          break;
        case 2:
          result.status = Fail("fork/exec " + *program + ": " + ErrnoText(failure.err));
          break;
        default:
          result.status = Fail("start " + child.argv[0] + ": " + ErrnoText(failure.err));
      }
      return result;
    }
    if (WIFEXITED(wstatus)) {
      int code = WEXITSTATUS(wstatus);
      if (code != 0) result.status = Fail("exit status " + std::to_string(code));
    } else if (WIFSIGNALED(wstatus)) {
      int sig = WTERMSIG(wstatus);
      const char* text = ::strsignal(sig);
      std::string desc = text ? text : ("signal " + std::to_string(sig));
      if (!desc.empty()) desc[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(desc[0])));
      result.status = Fail("signal: " + desc);
    }
    return result;
  }

 private:
  Terminal& term_;
};

}  // namespace

ProcessRunner& SystemProcessRunner(Terminal& term) {
  static SystemRunner runner(term);
  return runner;
}

std::unique_ptr<ProcessRunner> NewSystemProcessRunner(Terminal& term) {
  return std::make_unique<SystemRunner>(term);
}

}  // namespace vexlo
