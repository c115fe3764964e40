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
};

// The process's own standard output and standard input.
Terminal& StdTerminal();

// Convenience: Write(text + "\n").
void WriteLine(Terminal& term, std::string_view text);

// Prints the question without a line end, flushes, reads one line and returns it
// with white space removed from both ends.
[[nodiscard]] Result<std::string> Prompt(Terminal& term, std::string_view question);

}  // namespace vexlo
