// The completion scripts in the real shells. bash and zsh complete only inside their
// line editors, so each runs interactively on a pseudo-terminal of its own (no
// terminal of the test's is needed): keys are typed, and a key bound to a small
// function writes the edited line to a file, which the test reads. fish answers
// `complete -C` without one.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::IsEmpty;

// An interactive shell on a pseudo-terminal.
class PtyShell {
 public:
  PtyShell(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& cwd) {
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = 200;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }

  ~PtyShell() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool Started() const { return pid_ > 0 && master_ >= 0; }

  void Type(const std::string& keys) {
    size_t off = 0;
    while (off < keys.size()) {
      ssize_t n = ::write(master_, keys.data() + off, keys.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  // Waits, reading what the shell draws meanwhile, until `file` holds `lines` lines.
  bool WaitForLines(const std::string& file, size_t lines, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Lines(ReadText(file)).size() >= lines) return true;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }

  std::string screen;  // everything the shell drew, for failure messages

 private:
  pid_t pid_ = -1;
  int master_ = -1;
};

class CompletionTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    dirs_ = scratch_ + "/complete";
    fs::create_directories(dirs_ + "/stack");
    WriteText(dirs_ + "/stackfile.txt", "not a folder\n");
    // The scripts complete the command by its name, which is on PATH as well.
    bin_ = scratch_ + "/shell-bin";
    fs::create_directories(bin_);
    fs::create_symlink(VEXLO_CLI_PATH, bin_ + "/vexlo-cli");
    script_ = scratch_ + "/script";
    out_ = scratch_ + "/lines";
    ready_ = scratch_ + "/ready";
    matches_ = scratch_ + "/matches";
    errors_ = scratch_ + "/errors";
  }

  std::map<std::string, std::string> ShellEnv() const {
    return {{"PATH", bin_ + ":/usr/bin:/bin"},
            {"HOME", scratch_},
            {"TERM", "xterm"},
            {"LANG", "C.UTF-8"},
            {"ZDOTDIR", scratch_},
            {"XDG_CONFIG_HOME", scratch_ + "/config"},
            {"XDG_DATA_HOME", scratch_ + "/data"}};
  }

  // The script as the tool prints it.
  void SaveScript(const std::string& shell) {
    auto r = RunProgram({VEXLO_CLI_PATH, "completion", shell}, {}, scratch_, std::nullopt);
    ASSERT_EQ(r.code, 0);
    WriteText(script_, r.out);
  }

  // Types each line with a TAB, then the key that writes the edited line out; returns
  // the lines as the shell left them.
  std::vector<std::string> Complete(PtyShell& shell, const std::vector<std::string>& typed,
                                    std::vector<std::set<std::string>>* offered = nullptr) {
    EXPECT_TRUE(shell.Started());
    if (!shell.WaitForLines(ready_, 1)) {
      ADD_FAILURE() << "the shell did not start:\n" << shell.screen;
      return {};
    }
    for (size_t i = 0; i < typed.size(); ++i) {
      fs::remove(matches_);
      shell.Type(typed[i] + "\t\x14");
      if (!shell.WaitForLines(out_, i + 1)) {
        ADD_FAILURE() << "no answer for \"" << typed[i] << "\":\n" << shell.screen;
        return {};
      }
      if (offered) {
        auto lines = Lines(ReadText(matches_));
        offered->emplace_back(lines.begin(), lines.end());
      }
    }
    return Lines(ReadText(out_));
  }

  std::string dirs_, bin_, script_, out_, ready_, matches_, errors_;
};

// The real line editor: a directory ends in "/", ready for the next part, not in a
// space; options and commands complete to the word and a space.
TEST_F(CompletionTest, BashInItsLineEditor) {
  SaveScript("bash");
  WriteText(scratch_ + "/bashrc",
            "PS1='> '\n"
            "source '" +
                script_ +
                "'\n"
                "dump() { printf '%s\\n' \"$READLINE_LINE\" >> '" +
                out_ +
                "'; READLINE_LINE=; READLINE_POINT=0; }\n"
                "bind -x '\"\\C-t\": dump'\n"
                "PROMPT_COMMAND='echo ready >> " +
                ready_ + "'\n");
  PtyShell shell({"/bin/bash", "--noprofile", "--rcfile", scratch_ + "/bashrc", "-i"}, ShellEnv(), scratch_);
  const std::string d = dirs_;
  auto lines = Complete(
      shell, {"vexlo-cli inst", "vexlo-cli start --install_dir " + d + "/sta",
              "vexlo-cli update --install-dir " + d + "/st", "vexlo-cli stop --install_dir=" + d + "/sta",
              "vexlo-cli status --js", "vexlo-cli check_update --exit", "vexlo-cli install --lets_encrypt_em"});
  EXPECT_THAT(lines,
              ::testing::ElementsAre("vexlo-cli install ", "vexlo-cli start --install_dir " + d + "/stack/",
                                     "vexlo-cli update --install-dir " + d + "/stack/",
                                     "vexlo-cli stop --install_dir=" + d + "/stack/", "vexlo-cli status --json ",
                                     "vexlo-cli check_update --exit-code ", "vexlo-cli install --lets_encrypt_email "))
      << shell.screen;
}

// The real completion system: every option argument is valid (no "_arguments:
// comparguments: invalid argument"), and what each position offers.
TEST_F(CompletionTest, ZshWithItsCompletionSystem) {
  SaveScript("zsh");
  // compadd is wrapped to write down the matches it is given for the typed word.
  WriteText(scratch_ + "/.zshrc",
            "PS1='> '\n"
            "autoload -Uz compinit && compinit -u -D\n"
            "source '" +
                script_ +
                "'\n"
                "exec 2>>'" +
                errors_ +
                "'\n"
                "compadd() {\n"
                "  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"$@\"; return $?; fi\n"
                "  local -a __hits\n"
                "  builtin compadd -A __hits \"$@\"\n"
                "  (( $#__hits )) && print -rl -- $__hits >> '" +
                matches_ +
                "'\n"
                "  builtin compadd \"$@\"\n"
                "}\n"
                "dump() { print -r -- \"$BUFFER\" >> '" +
                out_ +
                "'; BUFFER=; }\n"
                "zle -N dump\n"
                "bindkey '^T' dump\n"
                "precmd() { print ready >> '" +
                ready_ + "' }\n");
  PtyShell shell({"/usr/bin/zsh", "-d", "-i"}, ShellEnv(), scratch_);
  const std::string d = dirs_;
  std::vector<std::set<std::string>> offered;
  auto lines =
      Complete(shell,
               {"vexlo-cli inst", "vexlo-cli sta", "vexlo-cli stop --", "vexlo-cli install --lets_encrypt_e",
                "vexlo-cli start --install_dir " + d + "/sta", "vexlo-cli status --install_dir=" + d + "/st",
                "vexlo-cli check_update --ex", "vexlo-cli completion f", "vexlo-cli help up", "vexlo-cli --ver"},
               &offered);
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         "vexlo-cli install ", "vexlo-cli sta", "vexlo-cli stop --",
                         "vexlo-cli install --lets_encrypt_email=", "vexlo-cli start --install_dir " + d + "/stack/",
                         "vexlo-cli status --install_dir=" + d + "/stack/", "vexlo-cli check_update --exit-code ",
                         "vexlo-cli completion fish ", "vexlo-cli help update ", "vexlo-cli --version "))
      << shell.screen;
  ASSERT_EQ(offered.size(), 10u);
  EXPECT_EQ(offered[1], (std::set<std::string>{"start", "status"}));
  EXPECT_EQ(offered[2], (std::set<std::string>{"--help", "--install_dir", "--non-interactive", "--skip-update-check"}));
  EXPECT_EQ(offered[4], (std::set<std::string>{"stack"}));  // folders only
  EXPECT_THAT(ReadText(errors_), IsEmpty());
}

// fish answers for a command line without a terminal.
TEST_F(CompletionTest, FishCompleteCommand) {
  SaveScript("fish");
  const std::string d = dirs_;
  const std::vector<std::string> typed = {"vexlo-cli sta", "vexlo-cli stop --", "vexlo-cli status --",
                                          "vexlo-cli start --install_dir " + d + "/sta", "vexlo-cli completion "};
  std::string commands = "source '" + script_ + "'\n";
  for (const auto& t : typed) commands += "complete -C '" + t + "'\necho ---\n";
  auto r = RunProgram({"/usr/bin/fish", "--no-config", "-c", commands}, ShellEnv(), scratch_, std::nullopt);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::set<std::string>> answers(1);
  for (const auto& line : Lines(r.out)) {
    if (line == "---") {
      answers.emplace_back();
    } else {
      answers.back().insert(line.substr(0, line.find('\t')));
    }
  }
  ASSERT_EQ(answers.size(), typed.size() + 1) << r.out;
  EXPECT_EQ(answers[0], (std::set<std::string>{"start", "status"}));
  EXPECT_EQ(answers[1], (std::set<std::string>{"--help", "--install_dir", "--non-interactive", "--skip-update-check"}));
  EXPECT_EQ(answers[2],
            (std::set<std::string>{"--help", "--install_dir", "--json", "--non-interactive", "--skip-update-check"}));
  EXPECT_TRUE(answers[3].contains(d + "/stack/")) << r.out;
  EXPECT_EQ(answers[4], (std::set<std::string>{"bash", "fish", "powershell", "zsh"}));
}

}  // namespace
}  // namespace vexlo::e2e
