/*
 * Table test of ValidateDefault over a FakeIo, whose queued input lines feed the prompt and whose
 * captured output is compared in full.
 */
#include "commands/flow_support.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace vexlo::commands {
namespace {

TEST(ValidateDefaultTest, Cases) {
  struct Case {
    bool nonInteractive;
    std::string dir;
    std::vector<std::string> input;
    std::string want;       // directory on success
    std::string wantError;  // error text on failure
    std::string wantOut;
  } cases[] = {
      {true, "/given", {}, "/given", "", ""},
      {false, " /untrimmed ", {}, " /untrimmed ", "", ""},
      {true, "", {}, "", "install directory is required in non-interactive mode", ""},
      {false, "", {"  /srv/vx \t\n"}, "/srv/vx", "", "Enter install directory: "},
      {false, "", {"   \n"}, "", "install directory is required", "Enter install directory: "},
      {false, "", {"\n"}, "", "install directory is required", "Enter install directory: "},
      {false, "", {"/srv/partial"}, "", "EOF", "Enter install directory: Error reading install directory: EOF\n"},
      {false, "", {}, "", "EOF", "Enter install directory: Error reading install directory: EOF\n"},
  };
  // A given directory comes back untrimmed with no prompt. A prompted line is trimmed of spaces,
  // tabs and its newline, and a blank one fails. Input without a final newline ("/srv/partial") or
  // no input at all reads as EOF, printed after the prompt.
  for (const auto& c : cases) {
    testing::FakeIo fake;
    for (const auto& l : c.input) fake.term.input.push_back(l);
    auto got = ValidateDefault(fake.io(), c.nonInteractive, c.dir);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.wantError);
    }
    // Output is compared for every case, so a given directory or non-interactive mode must print
    // nothing at all.
    EXPECT_EQ(fake.term.output, c.wantOut);
  }
}

}  // namespace
}  // namespace vexlo::commands
