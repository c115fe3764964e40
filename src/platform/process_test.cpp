/*
 * Exercises the fork-and-exec runner with real children. Most tests go through `sh -c` and pick a
 * destination for each stream. `BufferedTerminal` holds writes until flushed, and `captureFd1`
 * points descriptor 1 at a file, so tests can check that the runner flushes the terminal before a
 * child starts and that pass-through output lands in order. The other tests cover exit and start
 * failures, the working directory, the environment, signal dispositions and PATH lookup.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.hpp"
#include "platform/terminal.hpp"
#include "support/scratch_dir.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Buffers writes and puts them on file descriptor 1 only when flushed, like the
// real terminal, so tests can see whether the runner flushed before a child ran.
class BufferedTerminal final : public Terminal {
 public:
  std::string pending;
  void Write(std::string_view text) override { pending.append(text); }
  // Writes go straight to descriptor 1, so buffered text lands in whatever order the runner calls
  // `Flush` relative to the child's own writes.
  void Flush() override {
    if (!pending.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, pending.data(), pending.size());
      (void)n;
    }
    pending.clear();
  }
  // No test reads input, so this always fails.
  Result<std::string> ReadLine() override { return Fail("EOF"); }
};

using TempDir = testing::ScratchDir;

// Points file descriptor 1 at a file while `body` runs and returns what landed there.
std::string captureFd1(const std::function<void()>& body) {
  TempDir dir;
  std::string file = dir.path() + "/stdout";
  // stdio buffers are flushed before and after the swap so earlier or later output never leaks
  // into the capture file.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  body();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  auto text = ReadFile(file);
  // "<unreadable>" makes a read failure show up as a mismatch instead of an empty match.
  return text ? *text : "<unreadable>";
}

class ProcessTest : public ::testing::Test {
 protected:
  BufferedTerminal term;
  // The runner gets `term` so its flush-before-start is observable.
  std::unique_ptr<ProcessRunner> runner = NewSystemProcessRunner(term);

  ProcessResult Sh(const std::string& script, StdoutTo out, StderrTo err, std::string workDir = "") {
    ProcessSpec child;
    child.argv = {"sh", "-c", script};
    child.workDir = std::move(workDir);
    child.stdoutTo = out;
    child.stderrTo = err;
    return runner->Run(child);
  }
};

TEST_F(ProcessTest, CapturesEachStreamSeparately) {
  // No newlines, so the concatenations prove each stream was collected on its own.
  auto r = Sh("printf out1; printf err1 >&2; printf out2", StdoutTo::Capture, StderrTo::Capture);
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(r.out, "out1out2");
  EXPECT_EQ(r.err, "err1");
}

TEST_F(ProcessTest, MergedStreamsKeepWriteOrder) {
  // `ChildStdout` puts standard error on the same pipe as standard output, so the letters arrive
  // exactly in write order and `err` stays empty.
  auto r = Sh("printf a; printf b >&2; printf c; printf d >&2; printf e", StdoutTo::Capture, StderrTo::ChildStdout);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "abcde");
  EXPECT_EQ(r.err, "");
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotBlock) {
  // More than a pipe buffer on each stream at once: both must be drained together.
  auto r = Sh("head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero", StdoutTo::Capture, StderrTo::Capture);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out.size(), 200000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST_F(ProcessTest, DiscardedStreamsGoNowhere) {
  std::string seen = captureFd1([&] {
    // `Discard` points both streams at /dev/null, so nothing reaches descriptor 1.
    auto r = Sh("printf out; printf err >&2", StdoutTo::Discard, StderrTo::Discard);
    EXPECT_TRUE(r.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  });
  EXPECT_EQ(seen, "");
}

TEST_F(ProcessTest, PassThroughReachesToolStdoutAfterFlushedLines) {
  std::string seen = captureFd1([&] {
    // "before" sits only in the buffer, so it can precede "o1" only if `Run` flushed first.
    term.Write("before\n");
    auto r = Sh("printf 'o1\\n'; printf 'e1\\n' >&2; printf 'o2\\n'", StdoutTo::ToolStdout, StderrTo::ToolStdout);
    EXPECT_TRUE(r.status);
    term.Write("after\n");
    term.Flush();
  });
  EXPECT_EQ(seen, "before\no1\ne1\no2\nafter\n");
}

TEST_F(ProcessTest, PassedThroughStderrIsNotCapturedWithStdout) {
  std::string seen;
  ProcessResult r;
  // Standard error is a copy of descriptor 1, which is the capture file at this moment, so "err"
  // shows there and not in `out`.
  seen = captureFd1([&] { r = Sh("printf out; printf err >&2", StdoutTo::Capture, StderrTo::ToolStdout); });
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(seen, "err");
}

// Standard error through the tool: all of it shown as it comes, its end kept for the
// failure message.
TEST_F(ProcessTest, TeedStderrIsShownAndItsEndKept) {
  ProcessResult r;
  std::string seen = captureFd1([&] {
    // Sizes: descriptor 1 gets 3+3+100000+6 bytes, and standard error totals 100009. That is under
    // 2*64 KiB, so the trim inside `drain` never fires. The final trim in `Run` keeps 65536 bytes:
    // 65530 x's and "\nlast\n".
    r =
        Sh("printf 'o1\\n'; printf 'e1\\n' >&2; head -c 100000 /dev/zero | tr '\\0' x >&2; printf '\\nlast\\n' >&2; "
           "exit 4",
           StdoutTo::ToolStdout, StderrTo::ToolStdoutAndTail);
    term.Flush();
  });
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(seen.size(), 3u + 3u + 100000u + 6u) << seen.substr(0, 20);
  EXPECT_EQ(seen.substr(0, 6), "o1\ne1\n");
  EXPECT_EQ(r.err.size(), 64u * 1024u);
  EXPECT_TRUE(r.err.ends_with("xx\nlast\n"));
  // The 65530-byte line is cut to 500 bytes plus "...", and only the two non-empty lines remain.
  EXPECT_EQ(FailureWithStderr(r).message, "exit status 4: " + std::string(500, 'x') + "...; last");
}

TEST(FailureWithStderrTest, LastLinesAsATerminalShowsThem) {
  struct Case {
    std::string err;
    std::string message;
  } cases[] = {
      {"", "exit status 1"},
      {"\n  \n\t\n", "exit status 1"},
      {"one line\n", "exit status 1: one line"},
      {"a\nb\nc\nd", "exit status 1: b; c; d"},
      {"Pulling 10%\rPulling 100%\r\nError: boom\n", "exit status 1: Pulling 100%; Error: boom"},
      {"\x1b[31mError\x1b[0m: bad\n", "exit status 1: Error: bad"},
      {"bell\x07 \xc2\x9b"
       "2J\n",
       "exit status 1: bell\\x07 \\u009b2J"},
  };
  // The rows show that blank lines are dropped, only the last three lines are kept, text before a
  // line's last carriage return is discarded, ESC [ sequences are removed and control bytes come
  // back escaped.
  for (const auto& c : cases) {
    ProcessResult r;
    r.status = Fail("exit status 1");
    r.err = c.err;
    EXPECT_EQ(FailureWithStderr(r).message, c.message) << c.message;
  }
}

TEST_F(ProcessTest, ExitStatusAndSignal) {
  struct Case {
    std::string script;
    std::string status;  // empty: success
  };
  // `$$` makes the shell signal itself, and the signal description comes back with its first
  // letter lower-cased.
  for (const Case& c : {Case{"exit 0", ""}, Case{"exit 3", "exit status 3"}, Case{"exit 255", "exit status 255"},
                        Case{"kill -KILL $$", "signal: killed"}, Case{"kill -TERM $$", "signal: terminated"}}) {
    auto r = Sh(c.script, StdoutTo::Discard, StderrTo::Discard);
    if (c.status.empty()) {
      EXPECT_TRUE(r.status) << c.script << ": " << r.status.error().message;
    } else {
      ASSERT_FALSE(r.status) << c.script;
      EXPECT_EQ(r.status.error().message, c.status) << c.script;
    }
  }
}

TEST_F(ProcessTest, OutputCapturedBeforeFailureIsKept) {
  auto r = Sh("printf partial; exit 2", StdoutTo::Capture, StderrTo::ChildStdout);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "exit status 2");
  EXPECT_EQ(r.out, "partial");
}

TEST_F(ProcessTest, ProgramThatCannotStart) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.path() + "/noexec", "#!/bin/sh\n", 0644));
  struct Case {
    std::vector<std::string> argv;
    std::string status;
  };
  // A bare name is rejected before any fork. Names holding a slash reach execve, and the failure
  // returns through the status pipe as "fork/exec". The noexec file's 0644 mode gives "permission
  // denied".
  for (const Case& c : {
           Case{{"vexlo-no-such-program"}, "exec: \"vexlo-no-such-program\": executable file not found in $PATH"},
           Case{{dir.path() + "/missing"}, "fork/exec " + dir.path() + "/missing: no such file or directory"},
           Case{{dir.path() + "/noexec"}, "fork/exec " + dir.path() + "/noexec: permission denied"},
           Case{{}, "exec: no command"},
       }) {
    ProcessSpec child;
    child.argv = c.argv;
    auto r = runner->Run(child);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, c.status);
  }
}

TEST_F(ProcessTest, RunsInTheWorkingDirectory) {
  TempDir dir;
  // `pwd -P` and `fs::canonical` both resolve symlinks, so a temporary directory reached through
  // one still compares equal.
  auto r = Sh("pwd -P", StdoutTo::Capture, StderrTo::Discard, dir.path());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, fs::canonical(dir.path()).string() + "\n");

  // A failing chdir is reported at the Chdir stage, before exec is tried.
  auto missing = Sh("pwd", StdoutTo::Capture, StderrTo::Discard, dir.path() + "/gone");
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().message, "chdir " + dir.path() + "/gone: no such file or directory");
}

TEST_F(ProcessTest, EmptyStdinEndsAtOnce) {
  ProcessSpec child;
  child.argv = {"cat"};
  // Standard input is /dev/null, so `cat` ends at once instead of waiting on the test's own input.
  child.stdinFrom = StdinFrom::Empty;
  auto r = runner->Run(child);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "");
}

TEST_F(ProcessTest, InheritsEnvironment) {
  ::setenv("VEXLO_PROCESS_TEST", "inherited", 1);
  auto r = Sh("printf %s \"$VEXLO_PROCESS_TEST\"", StdoutTo::Capture, StderrTo::Discard);
  ::unsetenv("VEXLO_PROCESS_TEST");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "inherited");
}

// Secrets of the tool are withheld from children; everything else, and the tool's own
// environment, stays as it was.
TEST_F(ProcessTest, WithheldVariablesNeverReachAChild) {
  // Withholding matches whole names: VEXLO_TEST_SECRET_NOT shares a prefix with a withheld name
  // yet must reach the child.
  auto withholding = NewSystemProcessRunner(term, {"VEXLO_TEST_SECRET", "VEXLO_TEST_OTHER_SECRET"});
  ::setenv("VEXLO_TEST_SECRET", "s3cret", 1);
  ::setenv("VEXLO_TEST_SECRET_NOT", "kept", 1);
  ::setenv("VEXLO_TEST_OTHER_SECRET", "s3cret too", 1);
  ProcessSpec child;
  child.argv = {"env"};
  auto r = withholding->Run(child);
  ::unsetenv("VEXLO_TEST_SECRET_NOT");
  ::unsetenv("VEXLO_TEST_OTHER_SECRET");
  ASSERT_TRUE(r.status);
  // The leading newline lets every line, the first included, be matched as "\nNAME=".
  const std::string lines = "\n" + r.out;
  EXPECT_EQ(lines.find("s3cret"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\nVEXLO_TEST_SECRET_NOT=kept\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\nPATH="), std::string::npos) << lines;
  // Only the child's environment is filtered; the test process still holds the value.
  EXPECT_STREQ(std::getenv("VEXLO_TEST_SECRET"), "s3cret");
  ::unsetenv("VEXLO_TEST_SECRET");
}

// The tool ignores SIGPIPE and SIGXFSZ; its children start with the defaults.
TEST_F(ProcessTest, ChildrenGetDefaultWriteSignals) {
  struct sigaction ignore {
  }, oldPipe{}, oldSize{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  ::sigaction(SIGXFSZ, &ignore, &oldSize);
  // `SigIgn` in /proc/self/status is a hex mask with bit sig-1 set for each ignored signal.
  // Ignored dispositions survive exec, so grep reports what the shell started with.
  auto r = Sh("grep SigIgn /proc/self/status", StdoutTo::Capture, StderrTo::Discard);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::sigaction(SIGXFSZ, &oldSize, nullptr);
  ASSERT_TRUE(r.status);
  const unsigned long ignored = std::stoul(r.out.substr(r.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << r.out;
  EXPECT_EQ(ignored & (1ul << (SIGXFSZ - 1)), 0u) << r.out;
}

TEST_F(ProcessTest, LookPathFindsExecutablesOnly) {
  TempDir dir;
  // Only `tool` is both a regular file and executable; `plain` lacks the execute bit and `folder`
  // is a directory.
  ASSERT_TRUE(WriteFile(dir.path() + "/tool", "#!/bin/sh\necho from-path\n", 0755));
  ASSERT_TRUE(WriteFile(dir.path() + "/plain", "", 0644));
  ASSERT_TRUE(MakeDirAll(dir.path() + "/folder", 0755));
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
  EXPECT_EQ(runner->LookPath("tool"), dir.path() + "/tool");
  EXPECT_EQ(runner->LookPath("plain"), std::nullopt);
  EXPECT_EQ(runner->LookPath("folder"), std::nullopt);
  ProcessSpec child;
  child.argv = {"tool"};
  // `Run` resolves the bare name "tool" through the same PATH search.
  auto r = runner->Run(child);
  ::setenv("PATH", "", 1);
  // An empty PATH finds nothing, not even sh.
  EXPECT_EQ(runner->LookPath("sh"), std::nullopt);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "from-path\n");
}

}  // namespace
}  // namespace vexlo
