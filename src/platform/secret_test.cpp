#include "platform/secret.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>

namespace vexlo {
namespace {

bool allZero(const char* data, size_t size) {
  return std::all_of(data, data + size, [](char c) { return c == 0; });
}

TEST(SecretTest, WipeTextClearsTheWholeBuffer) {
  std::string text(100, 's');
  text.resize(10);  // the bytes past the size still hold the secret
  const char* buffer = text.data();
  const size_t capacity = text.capacity();

  WipeText(text);

  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), buffer);  // still owned, so still readable here
  EXPECT_TRUE(allZero(buffer, capacity));
}

TEST(SecretTest, MovingASecretLeavesNothingInTheSource) {
  for (size_t size : {8u, 64u}) {  // inside the string object, and on the heap
    SCOPED_TRACE(size);
    SecretText from(std::string(size, 'k'));
    const char* buffer = from.text().data();
    SecretText to;
    to = std::move(from);
    EXPECT_EQ(to.text(), std::string(size, 'k'));
    EXPECT_TRUE(from.text().empty());  // NOLINT(bugprone-use-after-move): checking what a move leaves
    if (buffer != to.text().data()) {
      EXPECT_TRUE(allZero(buffer, size));
    }
    SecretText moved(std::move(to));
    EXPECT_EQ(moved.text(), std::string(size, 'k'));
  }
}

TEST(SecretTest, NonDumpableWhileTheScopeLives) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1);
  {
    NonDumpableScope outer;
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    {
      NonDumpableScope inner;
      EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    }
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
  }
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
}

}  // namespace
}  // namespace vexlo
