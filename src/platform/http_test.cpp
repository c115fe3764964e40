/*
 * Checks three HTTP rules: which redirects are followed, how the document size limit is enforced,
 * and when a slow transfer is treated as stalled. The first two run against `FakeHttpClient` with
 * canned responses keyed by URL. The stall test uses a `LocalBucket` server whose routes drip
 * their bodies at a fixed pace, so the curl client's low-speed limit is exercised over a real
 * connection.
 */
#include "platform/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/fakes.hpp"
#include "support/local_bucket.hpp"

namespace vexlo {
namespace {

using testing::FakeHttpClient;
using ::testing::HasSubstr;
using testing::LocalBucket;

TEST(RedirectPolicyTest, HttpsAlwaysPlainHttpOnlyBetweenLoopbackAddresses) {
  const struct {
    const char* base;
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://releases.example.com", "https://mirror.example.net/RELEASES", true},
      {"https://releases.example.com", "HTTPS://mirror.example.net/RELEASES", true},
      {"https://releases.example.com", "http://mirror.example.net/RELEASES", false},
      {"https://releases.example.com", "http://127.0.0.1/RELEASES", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:9090/RELEASES", true},
      {"http://127.0.0.1:8080", "http://localhost/RELEASES", true},
      {"http://localhost", "http://[::1]:80/RELEASES", true},
      {"http://127.0.0.1:8080", "https://mirror.example.net/RELEASES", true},
      {"http://127.0.0.1:8080", "http://mirror.example.net/RELEASES", false},
      {"http://127.0.0.1:8080", "http://0.0.0.0:8080/RELEASES", false},
      // Look-alikes of a loopback host.
      {"http://127.0.0.1:8080", "http://127.0.0.1@mirror.example.net/RELEASES", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1.mirror.example.net/RELEASES", false},
      {"http://127.0.0.1:8080", "http://localhost.mirror.example.net/RELEASES", false},
      {"http://127.0.0.1:8080", "http://2130706433/RELEASES", false},
      // Neither http nor https.
      {"http://127.0.0.1:8080", "ftp://127.0.0.1/RELEASES", false},
      {"https://releases.example.com", "file:///etc/passwd", false},
      {"https://releases.example.com", "https:///RELEASES", false},
  };
  // Streaming base and target into the message names the failing row.
  for (const auto& c : cases) EXPECT_EQ(RedirectAllowed(c.base, c.target), c.allowed) << c.base << " -> " << c.target;
}

TEST(FetchDocumentTest, DocumentsLargerThanTheLimitAreRefused) {
  constexpr const char* kUrl = "https://bucket.test/RELEASES";
  struct Case {
    const char* name;
    size_t bodySize;
    std::optional<std::string> contentLength;  // nullopt: the true size
    bool fits;
  } cases[] = {
      {"exactly the limit", kMaxDocumentBytes, std::nullopt, true},
      {"one byte more", kMaxDocumentBytes + 1, std::nullopt, false},
      {"no length given", kMaxDocumentBytes + 1, "", false},
      {"length beyond any number", 10, "99999999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpClient http;
    FakeHttpClient::Canned doc;
    doc.body = std::string(c.bodySize, 'x');
    doc.chunkSize = 16384;
    // Three header cases: nullopt sends the true size, an empty string sends no header so the
    // limit must be enforced while reading, and anything else is sent as given.
    if (!c.contentLength)
      doc.contentLength = std::to_string(c.bodySize);
    else if (!c.contentLength->empty())
      doc.contentLength = c.contentLength;
    // In the last row the body is only 10 bytes, so the refusal must come from the 23-digit
    // length, which overflows any integer type.
    http.responses[kUrl] = doc;
    auto body = FetchDocument(http, kUrl);
    if (c.fits) {
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(body->size(), c.bodySize);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, "document larger than 1 MiB");
    }
  }
}

// The stall limit over a real connection, with a one-second window instead of 120.
TEST(CurlHttpClientTest, ASlowTransferFailsAsStalledAFastOneDoesNot) {
  LocalBucket bucket;
  // At 64 bytes every 0.25 s the rate is 256 bytes per second, below the 1024 floor. The 64 KiB
  // body would take 256 s, so only the stall check can end it early.
  bucket.Put("slow", std::string(64 * 1024, 's'));
  bucket.Route("/slow", {{"chunk", 64}, {"drip", 0.25}});  // 256 bytes per second
  bucket.Put("steady", std::string(16 * 1024, 'f'));
  // At 1024 bytes every 0.125 s the rate is 8192 bytes per second, above the floor, so the 16 KiB
  // arrive in about two seconds and must not be cut off.
  bucket.Route("/steady", {{"chunk", 1024}, {"drip", 0.125}});  // 8 KiB per second, for two seconds
  auto http = NewCurlHttpClient({.connectTimeoutSeconds = 30, .lowSpeedBytes = 1024, .lowSpeedSeconds = 1});

  auto start = std::chrono::steady_clock::now();
  auto slow = FetchDocument(*http, bucket.url() + "/slow");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message,
            "Get \"" + bucket.url() + "/slow\": transfer stalled: less than 1024 bytes per second for 1 second");
  // The bound equals the connect timeout, so a pass shows the one-second stall window fired and
  // not some longer limit.
  EXPECT_LT(took, std::chrono::seconds(30));

  auto steady = FetchDocument(*http, bucket.url() + "/steady");
  ASSERT_TRUE(steady) << steady.error().message;
  EXPECT_EQ(steady->size(), 16u * 1024);
}

}  // namespace
}  // namespace vexlo
