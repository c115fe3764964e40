// What the bucket sends is bounded: index documents by size, and the quotes of it in
// error messages by length.
#include <gmock/gmock.h>

#include "e2e/harness.hpp"

namespace vexlo::e2e {
namespace {

using ::testing::HasSubstr;

const std::string kToolIndex = "/SelfHosted/vx-self-hosted-cli/RELEASES";

class LimitsTest : public E2eTest {};

TEST_F(LimitsTest, AnIndexLargerThanOneMebibyteIsRefused) {
  // Valid JSON either way: a changelog long enough to make the document the given size.
  auto index = [](size_t size) {
    std::string head = R"({"entries":[{"version":"50.0.0","changelog":")";
    std::string tail = R"("}]})";
    return head + std::string(size - head.size() - tail.size(), 'c') + tail;
  };
  const std::string refused =
      "Error checking for cli tool update: error checking for newer release: error downloading cli releases file: "
      "document larger than 1 MiB" +
      std::string(kSkipHint) + "\n";
  struct Case {
    const char* name;
    size_t size;
    nlohmann::json route;
    std::string out;
  } cases[] = {
      {"at the limit", 1 << 20, nlohmann::json::object(), ""},
      {"past it", (1 << 20) + 1, nlohmann::json::object(), refused},
      {"past it without a length", (1 << 20) + 1, {{"no_length", true}}, refused},
      {"far past it without a length", 16 << 20, {{"no_length", true}}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBucketFile(kToolIndex.substr(1), index(c.size));
    SetRoute(kToolIndex, c.route);

    auto r = Run({"stop"});

    if (c.out.empty()) {
      EXPECT_EQ(r.code, 1);  // the newer release stops the command
      EXPECT_THAT(r.out, HasSubstr("Newer cli tool release available: 50.0.0\n"));
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, c.out);
    }
  }
}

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
