// The terminal seam: everything the tool prints goes to standard output through
// Terminal::Write; prompts read one line from standard input through ReadLine.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vexlo {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Writes text to standard output.
  virtual void Write(std::string_view text) = 0;
  // Pushes buffered output to the file descriptor (before a child runs, before a read).
  virtual void Flush() = 0;
  // Success while everything written so far reached standard output; else the error
  // of the first write that failed ("write /dev/stdout: broken pipe" once the reader
  // of a pipe has gone). Long flows stop on it like on any other failure.
  [[nodiscard]] virtual Status OutputStatus() const { return Ok(); }
  // Reads one line up to and including the first line feed. End of input before a
  // line feed fails with "EOF", even when some characters were read.
  [[nodiscard]] virtual Result<std::string> ReadLine() = 0;
  // Whether standard output is a terminal someone watches, rather than a file, a pipe
  // or a log. Text that redraws itself is written sparingly when it is not.
  virtual bool IsTerminal() const { return false; }
};

// Keeps what is written instead of printing it; reading fails with "EOF". For text
// that is shown some other way (inside a JSON document) or not at all.
class BufferTerminal final : public Terminal {
 public:
  std::string output;

  void Write(std::string_view text) override { output.append(text); }
  void Flush() override {}
  [[nodiscard]] Result<std::string> ReadLine() override { return Fail("EOF"); }
};

// The process's own standard output and standard input.
Terminal& StdTerminal();

// Convenience: Write(text + "\n").
void WriteLine(Terminal& term, std::string_view text);

// Prints the question without a line end, flushes, reads one line and returns it
// with white space removed from both ends.
[[nodiscard]] Result<std::string> Prompt(Terminal& term, std::string_view question);

}  // namespace vexlo
