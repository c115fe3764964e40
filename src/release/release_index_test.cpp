/*
 * Tests reading of release index JSON, the newer-release checks against a fake HTTP client, the
 * time bound on the tool's index fetch, strict version comparison and the rules for the
 * VX_RELEASE_BASE_URL override. IndexTest sets the override before each test and removes it
 * afterwards, so the index address resolves to kIndexUrl on the fake.
 */
#include "release/release_index.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "release/bucket.hpp"
#include "support/fakes.hpp"

namespace vexlo::release {
namespace {

const char* kIndexUrl = "https://bucket.test/SelfHosted/vx-self-hosted/RELEASES";

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VX_RELEASE_BASE_URL", "https://bucket.test", 1); }
  void TearDown() override { ::unsetenv("VX_RELEASE_BASE_URL"); }

  // Replaces the response at kIndexUrl, so a later call in the same test sees the new body.
  void Serve(const std::string& body, int code = 200, const std::string& status = "200 OK") {
    testing::FakeHttpClient::Canned c;
    c.code = code;
    c.status = status;
    c.body = body;
    fake.http.responses[kIndexUrl] = c;
  }
  testing::FakeIo fake;
};

TEST(IndexReaderTest, ReadingRules) {
  // The first entry's "PGK" matches only by ignoring case, "extra" is skipped and null leaves the
  // hash empty. The second entry has both "pgk" and "Pgk", and the exact key is chosen.
  auto doc = parseJSONToVersionInfoArray(
      R"({"entries":[{"PGK":"1.0.0","client":"1.1","extra":{"x":1},"hash":null},
                     {"pgk":"2.0.0","Pgk":"9.9.9","backend":"b","config":"c","changelog":"l1\nl2","hash":"AB"}],
          "other":5})");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  ASSERT_EQ(doc->Entries.size(), 2u);
  EXPECT_EQ(doc->Entries[0].PackageVersion, "1.0.0");  // any letter case
  EXPECT_EQ(doc->Entries[0].ClientVersion, "1.1");
  EXPECT_EQ(doc->Entries[0].Hash, "");                 // null leaves it empty
  EXPECT_EQ(doc->Entries[1].PackageVersion, "2.0.0");  // exact key wins
  EXPECT_EQ(doc->Entries[1].Changelog, "l1\nl2");

  for (const char* empty : {R"({"entries":[]})", R"({"entries":null})", "{}", "null"}) {
    auto d = parseJSONToVersionInfoArray(empty);
    ASSERT_TRUE(d.has_value()) << empty;
    EXPECT_TRUE(d->Entries.empty()) << empty;
  }
  // Wrong types reject the whole document, even in an entry that is not the last.
  for (const char* bad : {R"({"entries":[{"pgk":1},{"pgk":"2.0.0"}]})", R"({"entries":{}})", "not json", "[1]",
                          R"({"entries":[{"hash":true}]})"}) {
    EXPECT_FALSE(parseJSONToVersionInfoArray(bad).has_value()) << bad;
  }
}

TEST_F(IndexTest, HasNewerRelease) {
  Serve(R"({"entries":[{"pgk":"2.0.0"},{"pgk":"1.9.0","changelog":"c"}]})");
  auto r = HasNewerRelease(fake.io(), "1.2.3");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->newer);
  EXPECT_EQ(r->latest.PackageVersion, "1.9.0");  // the last entry, not the highest
  EXPECT_EQ(r->latest.Changelog, "c");
  r = HasNewerRelease(fake.io(), "1.9.0");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->newer);
  // The "v" prefix is accepted, and 1.9.0 is below 2.0.0.
  r = HasNewerRelease(fake.io(), "v2.0.0");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->newer);  // no downgrade
  EXPECT_EQ(fake.http.requested.back(), kIndexUrl);
}

TEST_F(IndexTest, HasNewerReleaseErrors) {
  // "not a version" is never parsed because the empty list is reported first. A 204 counts as a
  // bad status. A null last entry reads as an empty version and fails to parse.
  struct Case {
    std::string body;
    int code;
    std::string status;
    std::string current;
    std::string want;
  } cases[] = {
      {R"({"entries":[]})", 200, "200 OK", "not a version", "no versions found"},
      {"", 404, "404 Not Found", "1.0.0", "error downloading releases file: bad status: 404 Not Found"},
      {"", 204, "204 No Content", "1.0.0", "error downloading releases file: bad status: 204 No Content"},
      {R"({"entries":[{"pgk":"1.0.0"}]})", 200, "200 OK", " 1.0.0",
       "error parsing current version: Invalid Semantic Version"},
      {R"({"entries":[{"pgk":""}]})", 200, "200 OK", "1.0.0", "error parsing latest version: Invalid Semantic Version"},
      {R"({"entries":[{"pgk":"1.0.0"},null]})", 200, "200 OK", "1.0.0",
       "error parsing latest version: Invalid Semantic Version"},
  };
  for (const auto& c : cases) {
    Serve(c.body, c.code, c.status);
    auto r = HasNewerRelease(fake.io(), c.current);
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().message, c.want);
  }
  // Only the prefix is checked because the rest of the message is the parser's own wording.
  Serve("{");
  auto bad = HasNewerRelease(fake.io(), "1.0.0");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message.rfind("error downloading releases file: invalid JSON: ", 0), 0u) << bad.error().message;
}

// The tool's own check runs before every command, so a stalled bucket may hold it up
// only so long; the stack index has no such bound.
TEST_F(IndexTest, OnlyTheToolCheckIsBoundInTime) {
  Serve(R"({"entries":[{"pgk":"1.0.0"}]})");
  testing::FakeHttpClient::Canned cli;
  cli.body = R"({"entries":[{"version":"0.0.1"}]})";
  fake.http.responses["https://bucket.test/SelfHosted/vx-self-hosted-cli/RELEASES"] = cli;
  // The tool index is fetched first, then the stack index, so the recorded total times follow that
  // order.
  ASSERT_TRUE(CheckForCliToolUpdate(fake.io()).has_value());
  ASSERT_TRUE(HasNewerRelease(fake.io(), "1.0.0").has_value());
  ASSERT_EQ(fake.http.totalTimes.size(), 2u);
  EXPECT_EQ(fake.http.totalTimes[0], std::chrono::seconds(30));
  EXPECT_EQ(fake.http.totalTimes[1], std::nullopt);
}

TEST(HasNewerVersionTest, ComparesStrictly) {
  // Components compare as numbers, so 10 ranks above 9.
  EXPECT_TRUE(*HasNewerVersion("1.9.0", "1.10.0"));
  // Build metadata does not rank higher, and a pre-release ranks below its release.
  EXPECT_FALSE(*HasNewerVersion("1.2.3", "1.2.3+7"));
  EXPECT_FALSE(*HasNewerVersion("1.2.3", "1.2.3-rc.1"));
  EXPECT_EQ(HasNewerVersion("x", "1.0.0").error().message, "error parsing current version: Invalid Semantic Version");
  EXPECT_EQ(HasNewerVersion("1.0.0", "").error().message, "error parsing latest version: Invalid Semantic Version");
}

TEST(ReleaseBaseUrlTest, OverrideRules) {
  struct Case {
    const char* value;
    bool ok;
    const char* want;
  } cases[] = {
      {"https://mirror.example.com/base/", true, "https://mirror.example.com/base"},
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"http://localhost:1", true, "http://localhost:1"},
      {"http://[::1]:9", true, "http://[::1]:9"},
      {"http://mirror.example.com", false, ""},
      {"http://127.0.0.1.evil.com", false, ""},
      {"ftp://127.0.0.1", false, ""},
      {"mirror.example.com", false, ""},
  };
  for (const auto& c : cases) {
    ::setenv("VX_RELEASE_BASE_URL", c.value, 1);
    auto url = ReleaseBaseUrl();
    EXPECT_EQ(url.has_value(), c.ok) << c.value;
    if (c.ok && url) {
      EXPECT_EQ(*url, c.want);
    }
    if (!c.ok && !url) {
      // A rejected value's error names the variable.
      EXPECT_NE(url.error().message.find("VX_RELEASE_BASE_URL"), std::string::npos);
    }
  }
  ::unsetenv("VX_RELEASE_BASE_URL");
}

}  // namespace
}  // namespace vexlo::release
