#include "release/zip_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vexlo::release {
namespace {

constexpr uint64_t kK = 64 * 1024;
// The most another entry's local header, name, extra field and data descriptor take.
constexpr uint64_t kFields = 30 + 2 * 0xffff + 24;

struct SpanCase {
  const char* name;
  std::vector<EntryLayout> all;  // entry 0 is the one asking
  uint64_t from, to;
  uint64_t wantFrom, wantTo;  // equal: empty
};

TEST(PrivateSpanTest, KeepsOutEveryByteAnotherEntryMayReach) {
  const uint64_t big = 100 * kK;
  const std::vector<SpanCase> cases = {
      {"alone: aligned inward", {{0, big}}, 100, big - 10, kK, big - kK},
      {"already aligned", {{0, big}}, kK, 3 * kK, kK, 3 * kK},
      {"less than one aligned unit", {{0, big}}, kK + 1, 2 * kK - 1, 0, 0},
      {"next entry right after the data", {{0, big}, {big, 10}}, 100, big - 10, kK, big - kK},
      {"an entry whose header lies inside: the span ends before it",
       {{0, big}, {50 * kK + 7, 10}},
       100,
       big - 10,
       kK,
       50 * kK},
      {"an earlier entry that may reach in: the span starts after it",
       {{10 * kK, big}, {0, 10 * kK}},
       10 * kK + 100,
       10 * kK + big - 10,
       (10 * kK + kFields + kK - 1) / kK * kK,
       10 * kK + big - kK},
      {"an earlier entry that ends before",
       {{20 * kK, big}, {0, 20 * kK - kFields}},
       20 * kK + 100,
       20 * kK + big - 10,
       21 * kK,
       20 * kK + big - kK},
      {"entries on both sides and inside",
       {{0, big}, {5, 3 * kK}, {90 * kK, kK}, {95 * kK, kK}},
       100,
       big - 10,
       (5 + kFields + 3 * kK + kK - 1) / kK * kK,
       90 * kK},
      {"an entry covering the whole span", {{kK, big}, {0, 2 * big}}, kK, kK + big, 0, 0},
      {"an earlier entry of a size that cannot be added",
       {{kK, big}, {0, std::numeric_limits<uint64_t>::max()}},
       kK,
       kK + big,
       0,
       0},
      {"a range at the end of the offsets",
       {{0, big}},
       std::numeric_limits<uint64_t>::max() - 10,
       std::numeric_limits<uint64_t>::max(),
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [from, to] = PrivateSpan(c.all, 0, c.from, c.to, kK);
    if (c.wantFrom >= c.wantTo) {
      EXPECT_GE(from, to);
    } else {
      EXPECT_EQ(from, c.wantFrom);
      EXPECT_EQ(to, c.wantTo);
    }
  }
}

}  // namespace
}  // namespace vexlo::release
