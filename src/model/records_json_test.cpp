/*
 * Checks that the writer's escaping survives a round trip through the reader, that invalid UTF-8
 * is replaced rather than thrown, and which inputs the reader accepts.
 */
#include "model/records_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json.hpp"

namespace vexlo {
namespace {

TEST(VersionInfoJsonTest, WriterEscapesAndReaderRoundTrips) {
  VersionInfo info{"1.0.0", "1.0.1", "1.0.2", "1.0.3", "a<b>&c \u00e9 \x01 \\ /", "ff"};
  std::string text = VersionInfoToJson(info);
  EXPECT_EQ(text,
            "{\"pgk\":\"1.0.0\",\"client\":\"1.0.1\",\"backend\":\"1.0.2\",\"config\":\"1.0.3\","
            "\"changelog\":\"a\\u003cb\\u003e\\u0026c \u00e9 \\u0001 \\\\ /\",\"hash\":\"ff\"}");
  auto doc = ParseJsonText(text);
  ASSERT_TRUE(doc) << doc.error().message;
  auto back = VersionInfoFromJson(*doc);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, info);
}

TEST(VersionInfoJsonTest, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xFF comes out as the UTF-8 replacement character.
  EXPECT_EQ(JsonStringLiteral("a\xff"), "\"a\xEF\xBF\xBD\"");
}

TEST(VersionInfoJsonTest, ReadingRules) {
  // The reader matches "PGK" to pgk regardless of case, reads a null Client as empty, and ignores
  // the unknown key.
  auto doc = ParseJsonText(R"({"PGK":"2.0.0","Client":null,"unknown":5})");
  ASSERT_TRUE(doc);
  auto info = VersionInfoFromJson(*doc);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->PackageVersion, "2.0.0");
  EXPECT_EQ(info->ClientVersion, "");

  // The first three inputs fail the object check; the last fails because backend is not a string.
  for (const char* bad : {"null", "[]", "\"x\"", R"({"backend":true})"}) {
    auto d = ParseJsonText(bad);
    ASSERT_TRUE(d) << bad;
    EXPECT_FALSE(VersionInfoFromJson(*d)) << bad;
  }
}

}  // namespace
}  // namespace vexlo
