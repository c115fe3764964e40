// Secrets in memory: buffers wiped once used, and a process that is not dumped and
// not open to other users' debuggers while it holds them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vexlo {

// Overwrites every byte the string owns (its whole capacity, not just its size) with
// zeros, in a way the compiler keeps (OPENSSL_cleanse), and leaves it empty.
void WipeText(std::string& text);

// A string that is wiped when it is replaced or goes away. Moving one out leaves
// nothing of it in the source.
class SecretText {
 public:
  SecretText() = default;
  // Takes the string over (implicitly, so a Result<std::string> unpacks into one).
  SecretText(std::string text) noexcept : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { WipeText(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      WipeText(text_);
      text_ = std::move(other.text_);
      WipeText(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { WipeText(text_); }

  // For building the text in place; whatever is done to it must not reallocate
  // (reserve the final size first), or a copy is left in freed memory.
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// While one lives, the process is not dumpable (prctl PR_SET_DUMPABLE 0): no core
// file, and no process of another user (nor an unprivileged one of the same user)
// may trace it or read its memory. The previous setting comes back afterwards.
class NonDumpableScope {
 public:
  NonDumpableScope();
  ~NonDumpableScope();
  NonDumpableScope(const NonDumpableScope&) = delete;
  NonDumpableScope& operator=(const NonDumpableScope&) = delete;

 private:
  int previous_;
};

}  // namespace vexlo
