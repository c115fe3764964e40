// What the bucket sends is bounded: its quotes in error messages by length.
#include <gmock/gmock.h>

#include "e2e/harness.hpp"

namespace vexlo::e2e {
namespace {

using ::testing::HasSubstr;

const std::string kToolIndex = "/SelfHosted/vx-self-hosted-cli/RELEASES";

class LimitsTest : public E2eTest {};

// Error texts quote what the bucket sent only up to a readable length (each error is
// printed by the step and again by the command).
TEST_F(LimitsTest, LongInputIsCutInErrorMessages) {
  const size_t huge = 900 * 1024;
  struct Case {
    const char* name;
    std::string index;
    std::string quoted;  // how the text shows in the error
  } cases[] = {
      {"version number out of range", R"({"entries":[{"version":")" + std::string(huge, '9') + R"("}]})",
       "number out of range: \"" + std::string(200, '9') + "... (921600 bytes)\""},
      {"malformed JSON string", R"({"entries":[{"version":")" + std::string(huge, 'v') + "\xff\"}]}",
       "last read: '\"" + std::string(199, 'v') + "... (921602 bytes)'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBucketFile(kToolIndex.substr(1), c.index);

    auto r = Run({"stop"});

    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr(c.quoted));
    EXPECT_LT(r.out.size(), 1000u);
  }
}

}  // namespace
}  // namespace vexlo::e2e
