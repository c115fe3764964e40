#include "platform/terminal.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/interrupt.hpp"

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
        break;  // nothing sensible to do when standard output is gone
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
          if (Interrupted()) return Fail("interrupted");
          continue;
        }
        return Fail(std::string("read /dev/stdin: ") + ErrnoText(errno));
      }
      if (n == 0) return Fail("EOF");
      line.push_back(c);
      if (c == '\n') return line;
    }
  }

  ~StdioTerminal() override { Flush(); }

 private:
  std::string buffer_;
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
  auto line = term.ReadLine();
  if (!line) return Fail(line.error());
  return TrimSpace(*line);
}

std::string TrimSpace(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace vexlo
