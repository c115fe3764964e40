#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/strings.hpp"
#include "platform/terminal.hpp"
#include "platform/unique_fd.hpp"

namespace vexlo {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// PATH search as execvp does it, but without running anything: an empty element
// means the current directory; an unset or empty PATH finds nothing.
std::optional<std::string> findOnPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* pathEnv = std::getenv("PATH");
  if (pathEnv == nullptr || *pathEnv == '\0') return std::nullopt;
  for (std::string dir : Split(pathEnv, ':')) {
    if (dir.empty()) dir.push_back('.');  // assigning "." trips a GCC 12 -Wrestrict false positive
    std::string candidate = std::move(dir);
    candidate.append("/").append(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// The program to exec: a name with a slash as given (exec reports what is wrong
// with it); any other name found on PATH and made absolute, so a relative PATH
// element still names it after the child changes directory.
Result<std::string> resolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  auto found = findOnPath(name);
  if (!found) return Fail("exec: \"" + name + "\": executable file not found in $PATH");
  if (found->front() != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) return (cwd / *found).string();
  }
  return *found;
}

// The tool's environment without the withheld variables, for execve.
std::vector<char*> childEnvironment(const std::vector<std::string>& withheld) {
  std::vector<char*> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (std::find(withheld.begin(), withheld.end(), name) == withheld.end()) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

// Where a child that did not start got stuck; sent through a close-on-exec pipe.
enum class StartStage : int { Setup, Chdir, Exec };

struct StartFailure {
  StartStage stage;
  int err;
};

// A started child and the tool's ends of its pipes.
struct Child {
  pid_t pid = -1;
  std::string program;
  UniqueFd out;     // captured standard output, when asked for
  UniqueFd err;     // captured standard error, when asked for
  UniqueFd status;  // a StartFailure, or end of file once exec succeeded
};

// In the forked child: wires the streams and runs the program; never returns.
[[noreturn]] void execChild(const ProcessSpec& request, const std::string& program, int outPipe, int errPipe,
                            int statusPipe, char* const argv[], char* const envp[]) {
  // Only async-signal-safe calls from here on.
  auto die = [&](StartStage stage) {
    StartFailure f{stage, errno};
    ssize_t ignored = ::write(statusPipe, &f, sizeof f);
    (void)ignored;
    ::_exit(127);
  };
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) die(StartStage::Setup);
  if (request.stdinFrom == StdinFrom::Empty && ::dup2(devnull, STDIN_FILENO) < 0) die(StartStage::Setup);
  // Standard error for the tool's standard output is wired before standard output
  // is redirected.
  if (request.stderrTo == StderrTo::ToolStdout && ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) die(StartStage::Setup);
  switch (request.stdoutTo) {
    case StdoutTo::Capture:
      if (::dup2(outPipe, STDOUT_FILENO) < 0) die(StartStage::Setup);
      break;
    case StdoutTo::Discard:
      if (::dup2(devnull, STDOUT_FILENO) < 0) die(StartStage::Setup);
      break;
    case StdoutTo::ToolStdout:
      break;
  }
  switch (request.stderrTo) {
    case StderrTo::Capture:
    case StderrTo::ToolStdoutAndTail:
      if (::dup2(errPipe, STDERR_FILENO) < 0) die(StartStage::Setup);
      break;
    case StderrTo::Discard:
      if (::dup2(devnull, STDERR_FILENO) < 0) die(StartStage::Setup);
      break;
    case StderrTo::ToolStdout:
      break;
    case StderrTo::ChildStdout:
      // Same open file as standard output: one pipe, so write order is kept.
      if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) die(StartStage::Setup);
      break;
  }
  // The child starts with default signal handling whatever the tool installed.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!request.workDir.empty() && ::chdir(request.workDir.c_str()) != 0) die(StartStage::Chdir);
  ::execve(program.c_str(), argv, envp);
  die(StartStage::Exec);
  ::_exit(127);  // not reached: die() ends the child
}

Result<UniqueFd> openPipe(UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + ErrnoText(errno));
  writeEnd.reset(fds[1]);
  return UniqueFd(fds[0]);
}

// Creates the pipes and starts the child.
Result<Child> spawn(const ProcessSpec& request, std::string program, const std::vector<std::string>& withheld) {
  Child child;
  child.program = std::move(program);
  UniqueFd outWrite, errWrite, statusWrite;
  if (request.stdoutTo == StdoutTo::Capture) {
    VX_ASSIGN_OR_RETURN(child.out, openPipe(outWrite));
  }
  if (request.stderrTo == StderrTo::Capture || request.stderrTo == StderrTo::ToolStdoutAndTail) {
    VX_ASSIGN_OR_RETURN(child.err, openPipe(errWrite));
  }
  VX_ASSIGN_OR_RETURN(child.status, openPipe(statusWrite));

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = childEnvironment(withheld);

  child.pid = ::fork();
  if (child.pid < 0) return Fail(std::string("fork: ") + ErrnoText(errno));
  if (child.pid == 0) {
    execChild(request, child.program, outWrite.get(), errWrite.get(), statusWrite.get(), argv.data(), envp.data());
  }
  return child;
}

// What a tee'd standard error keeps of its end.
constexpr size_t kStderrTail = 64 * 1024;

// Collects the captured streams until both are closed; a tee'd standard error goes on
// to `term` as it comes.
void drain(Child& child, ProcessResult& result, StderrTo stderrTo, Terminal& term) {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    if (child.out) fds.push_back({child.out.get(), POLLIN, 0});
    if (child.err) fds.push_back({child.err.get(), POLLIN, 0});
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (const auto& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const bool isOut = p.fd == child.out.get();
      char buf[16384];
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        (isOut ? child.out : child.err).reset();
        continue;
      }
      const std::string_view got(buf, static_cast<size_t>(r));
      if (isOut) {
        result.out.append(got);
      } else {
        result.err.append(got);
        if (stderrTo == StderrTo::ToolStdoutAndTail) {
          term.Write(got);
          if (result.err.size() > 2 * kStderrTail) result.err.erase(0, result.err.size() - kStderrTail);
        }
      }
    }
  }
}

// "exit status N" or "signal: <description>"; empty for exit status 0.
Status exitStatus(int wstatus) {
  if (WIFEXITED(wstatus)) {
    int code = WEXITSTATUS(wstatus);
    if (code != 0) return Fail("exit status " + std::to_string(code));
  } else if (WIFSIGNALED(wstatus)) {
    int sig = WTERMSIG(wstatus);
    const char* text = ::strsignal(sig);
    return Fail("signal: " + LowerFirst(text ? text : "signal " + std::to_string(sig)));
  }
  return Ok();
}

// Waits for the child; a start failure it reported wins over its exit status.
Status finish(Child& child, const ProcessSpec& request) {
  int wstatus = 0;
  while (::waitpid(child.pid, &wstatus, 0) < 0) {
    if (errno != EINTR) break;
  }
  StartFailure failure{};
  ssize_t got;
  do {
    got = ::read(child.status.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  child.status.reset();
  if (got != static_cast<ssize_t>(sizeof failure)) return exitStatus(wstatus);
  switch (failure.stage) {
    case StartStage::Chdir:
      return Fail("chdir " + request.workDir + ": " + ErrnoText(failure.err));
    case StartStage::Exec:
      return Fail("fork/exec " + child.program + ": " + ErrnoText(failure.err));
    case StartStage::Setup:
      break;
  }
  return Fail("start " + request.argv[0] + ": " + ErrnoText(failure.err));
}

class SystemRunner final : public ProcessRunner {
 public:
  SystemRunner(Terminal& term, std::vector<std::string> withheld) : term_(term), withheld_(std::move(withheld)) {}

  std::optional<std::string> LookPath(const std::string& name) override { return findOnPath(name); }

  ProcessResult Run(const ProcessSpec& request) override {
    ProcessResult result;
    term_.Flush();
    if (request.argv.empty()) {
      result.status = Fail("exec: no command");
      return result;
    }
    auto program = resolveProgram(request.argv[0]);
    if (!program) {
      result.status = Fail(program.error());
      return result;
    }
    auto child = spawn(request, std::move(*program), withheld_);
    if (!child) {
      result.status = Fail(child.error());
      return result;
    }
    drain(*child, result, request.stderrTo, term_);
    result.status = finish(*child, request);
    if (request.stderrTo == StderrTo::ToolStdoutAndTail && result.err.size() > kStderrTail)
      result.err.erase(0, result.err.size() - kStderrTail);
    return result;
  }

 private:
  Terminal& term_;
  const std::vector<std::string> withheld_;
};

// A line as a terminal shows it: what follows its last carriage return, colour and
// cursor sequences (ESC [ ... final byte) left out.
std::string shownLine(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  if (auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = i + 2;
      while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7e)) ++end;
      i = end;
      continue;
    }
    out += line[i];
  }
  return TrimSpace(out);
}

// At most this many bytes of one line, cut at a character boundary.
std::string cutLine(std::string line) {
  constexpr size_t kMaxLine = 500;
  if (line.size() <= kMaxLine) return line;
  size_t end = kMaxLine;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end) + "...";
}

}  // namespace

Error FailureWithStderr(const ProcessResult& result) {
  Error err = result.status ? Error{} : result.status.error();
  std::vector<std::string> lines;
  for (const auto& raw : Split(result.err, '\n')) {
    std::string line = shownLine(raw);
    if (!line.empty()) lines.push_back(EscapeControls(cutLine(std::move(line))));
  }
  if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
  if (!lines.empty()) err.message += (err.message.empty() ? "" : ": ") + JoinText(lines, "; ");
  return err;
}

std::unique_ptr<ProcessRunner> NewSystemProcessRunner(Terminal& term, std::vector<std::string> withheld) {
  return std::make_unique<SystemRunner>(term, std::move(withheld));
}

}  // namespace vexlo
