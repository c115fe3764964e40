#include "platform/terminal.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/interrupt.hpp"
#include "platform/strings.hpp"

namespace vexlo {
namespace {

class StdioTerminal final : public Terminal {
 public:
  // Written at once: progress text shows as it happens, and lines keep their order
  // with the output of children and of anything else sharing the descriptor.
  void Write(std::string_view text) override {
    buffer_.append(text);
    Flush();
  }

  void Flush() override {
    size_t off = 0;
    while (off < buffer_.size()) {
      ssize_t n = ::write(STDOUT_FILENO, buffer_.data() + off, buffer_.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Nothing more can be shown; the failure is kept for the flow to stop on.
        if (!failure_) failure_ = OsError("write", "/dev/stdout", errno);
        break;
      }
      off += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

  Result<std::string> ReadLine() override {
    Flush();
    std::string line;
    // Byte by byte, so nothing after the line feed is consumed from the descriptor.
    for (;;) {
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0) {
        if (errno == EINTR) {
          if (Interrupted()) return Fail(Interruption());
          continue;
        }
        return Fail(std::string("read /dev/stdin: ") + ErrnoText(errno));
      }
      if (n == 0) return Fail("EOF");
      line.push_back(c);
      if (c == '\n') return line;
    }
  }

  bool IsTerminal() const override { return isTerminal_; }
  Status OutputStatus() const override {
    if (failure_) return Fail(*failure_);
    return Ok();
  }

  ~StdioTerminal() override { Flush(); }

 private:
  std::string buffer_;
  const bool isTerminal_ = ::isatty(STDOUT_FILENO) == 1;
  std::optional<Error> failure_;
};

}  // namespace

Terminal& StdTerminal() {
  static StdioTerminal term;
  return term;
}

void WriteLine(Terminal& term, std::string_view text) {
  std::string line(text);
  line += '\n';
  term.Write(line);
}

Result<std::string> Prompt(Terminal& term, std::string_view question) {
  term.Write(question);
  term.Flush();
  VX_ASSIGN_OR_RETURN(auto line, term.ReadLine());
  return TrimSpace(line);
}

}  // namespace vexlo
