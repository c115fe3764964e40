/*
 * Tests precedence on chosen pairs and over a rising chain, then checks the refusal messages of
 * the parser.
 */
#include "model/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlo {
namespace {

// Returns 99 when either side fails to parse, a value no case expects, so the failure also shows
// up as a mismatch.
int cmp(const char* a, const char* b) {
  auto va = ParseVersion(a);
  auto vb = ParseVersion(b);
  EXPECT_TRUE(va.has_value()) << a;
  EXPECT_TRUE(vb.has_value()) << b;
  if (!va || !vb) return 99;
  return CompareVersions(*va, *vb);
}

// Each pair is checked both ways, so a swap must flip the sign. The cases show that leading zeros
// ("01.002.03") and build metadata ("+dfsg1") do not change the order.
TEST(VersionTest, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", 0},
      {"1", "1.0.0", 0},
      {"1.2.3+7", "1.2.3", 0},
      {"01.002.03", "1.2.3", 0},
      {"1.2.3-rc.1", "1.2.3", -1},
      {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3-alpha.1", "1.2.3-alpha.beta", -1},
      {"1.2.3-2", "1.2.3-10", -1},
      {"1.2.3-rc.10", "1.2.3-rc.9", 1},
      {"1.2.3-B", "1.2.3-a", -1},
      {"1.10.0", "1.9.0", 1},
      {"2.0.0", "1.99.99", 1},
      {"23.0.5-rc.1", "23.0.5", -1},
      {"20.10.24+dfsg1", "23.0.5", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(cmp(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// Every pair of a strictly rising chain compares as the positions do: the order is
// total and consistent however the chain is entered.
TEST(VersionTest, PrecedenceIsATotalOrder) {
  // The chain reaches the largest int64 major, checking that the overflow bound still admits it.
  const std::vector<std::string> rising = {
      "0.0.0-0",     "0.0.0",         "1.0.0-0.3.7",
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1-x-y-z.-",
      "1.0.1",       "1.1.0",         "1.9.0",
      "1.10.0",      "2.0.0-A",       "2.0.0-Z",
      "2.0.0-a",     "2.0.0",         "9223372036854775807.0.0",
  };
  for (size_t i = 0; i < rising.size(); ++i) {
    for (size_t j = 0; j < rising.size(); ++j) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(cmp(rising[i].c_str(), rising[j].c_str()), want) << rising[i] << " vs " << rising[j];
    }
  }
}

// Leading or trailing spaces, uppercase V, a fourth segment, empty identifiers and underscores all
// give the same message. Overflow gives its own message instead.
TEST(VersionTest, Refusals) {
  for (const char* bad : {"", " 1.2.3", "1.2.3 ", "V1.2.3", "1.2.3.4", "1..2", "1.2.", "a.b.c", "1.2.3-", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-a_b", "vv1", "-1.2.3", "1.2.3-rc.1+"}) {
    auto v = ParseVersion(bad);
    ASSERT_FALSE(v.has_value()) << "'" << bad << "'";
    EXPECT_EQ(v.error().message, "Invalid Semantic Version") << "'" << bad << "'";
  }
  auto big = ParseVersion("99999999999999999999.0.0");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "Error parsing version segment: number out of range: \"99999999999999999999\"");
  EXPECT_TRUE(ParseVersion("9223372036854775807.0.0").has_value());
}

}  // namespace
}  // namespace vexlo
