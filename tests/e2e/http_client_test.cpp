// The HTTP client against a local HTTPS bucket and a refusing proxy.
#include <gmock/gmock.h>

#include <algorithm>

#include "e2e/harness.hpp"

namespace vexlo::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class HttpClientTest : public E2eTest {
 protected:
  // A self-signed certificate for 127.0.0.1.
  void MakeCertificate() {
    cert_ = scratch_ + "/cert.pem";
    key_ = scratch_ + "/key.pem";
    auto r = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key_, "-out", cert_},
                        {{"PATH", "/usr/bin:/bin"}}, scratch_, std::nullopt);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  std::string cert_, key_;
};

TEST_F(HttpClientTest, HttpsIsVerifiedAgainstTheTrustedCertificates) {
  MakeCertificate();
  std::string port = StartBucketServer({"--tls", cert_, key_});
  ASSERT_FALSE(port.empty());
  SetCliReleases({"50.0.0"});
  std::string base = "https://127.0.0.1:" + port;

  // Not trusted: the request fails and nothing else runs.
  auto r = Run({"stop"}, {{"VX_RELEASE_BASE_URL", base}, {"SSL_CERT_FILE", "/nonexistent.pem"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error checking for cli tool update: error checking for newer release: error "
                               "downloading cli releases file: Get \"" +
                               base + "/SelfHosted/vx-self-hosted-cli/RELEASES\": "));

  // Trusted through SSL_CERT_FILE.
  r = Run({"stop"}, {{"VX_RELEASE_BASE_URL", base}, {"SSL_CERT_FILE", cert_}});
  EXPECT_EQ(r.code, 1) << r.out;  // the newer release stops the command
  EXPECT_THAT(r.out, HasSubstr("Newer cli tool release available: 50.0.0\n"));
}

// A redirect is followed to https://, and to http:// only from and to a loopback
// host: an index served over plain HTTP elsewhere is never read.
TEST_F(HttpClientTest, RedirectsGoToHttpsOrStayOnLoopbackHttp) {
  MakeCertificate();
  const std::string tls = "https://127.0.0.1:" + StartBucketServer({"--tls", cert_, key_});
  const std::string plain = BucketUrl();
  PutBucketFile("moved/RELEASES", R"({"entries":[{"version":"50.0.0"}]})");
  const std::string index = "/SelfHosted/vx-self-hosted-cli/RELEASES";
  struct Case {
    std::string base;
    std::string target;        // where the index redirects to
    std::string refusedAfter;  // empty: followed
  } cases[] = {
      {tls, plain + "/moved/RELEASES", "only https:// addresses are followed"},
      {tls, tls + "/hop", "only https:// addresses are followed"},  // /hop sends on to plain HTTP
      {tls, tls + "/moved/RELEASES", ""},
      {tls, "/moved/RELEASES", ""},
      {plain, "http://localhost:" + plain.substr(plain.rfind(':') + 1) + "/moved/RELEASES", ""},
      {plain, "http://0.0.0.0:" + plain.substr(plain.rfind(':') + 1) + "/moved/RELEASES",
       "only https:// and loopback http:// addresses are followed"},
  };
  SetRoute("/hop", {{"redirect", plain + "/moved/RELEASES"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " -> " + c.target);
    SetRoute(index, {{"redirect", c.target}});
    ClearBucketRequests();

    auto r = Run({"stop"}, {{"VX_RELEASE_BASE_URL", c.base}, {"SSL_CERT_FILE", cert_}});

    if (c.refusedAfter.empty()) {
      EXPECT_EQ(r.code, 1) << r.out;  // the newer release stops the command
      EXPECT_THAT(r.out, HasSubstr("Newer cli tool release available: 50.0.0\n"));
      continue;
    }
    EXPECT_EQ(r.code, 1);
    const std::string refused = c.target.find("/hop") != std::string::npos ? plain + "/moved/RELEASES" : c.target;
    EXPECT_EQ(r.out,
              "Error checking for cli tool update: error checking for newer release: error downloading cli "
              "releases file: Get \"" +
                  c.base + index + "\": redirect to \"" + refused + "\" refused: " + c.refusedAfter + kSkipHint + "\n");
    EXPECT_THAT(BucketRequests(), Not(Contains("/moved/RELEASES")));
  }
}

TEST_F(HttpClientTest, ARedirectLoopEndsAfterTenRedirects) {
  SetRoute("/SelfHosted/vx-self-hosted-cli/RELEASES", {{"redirect", "/loop"}});
  SetRoute("/loop", {{"redirect", "/loop"}});

  auto r = Run({"stop"});

  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("/SelfHosted/vx-self-hosted-cli/RELEASES\": stopped after 10 redirects" +
                               std::string(kSkipHint) + "\n"));
  auto requests = BucketRequests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/loop"), 10);
}

TEST_F(HttpClientTest, ProxyFromTheEnvironment) {
  std::string proxy = BucketUrl();  // the bucket server refuses every CONNECT and logs it
  for (const char* name : {"HTTPS_PROXY", "https_proxy"}) {
    ClearBucketRequests();
    auto r = Run({"stop"}, {{"VX_RELEASE_BASE_URL", "https://releases.example.com"}, {name, proxy}});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr("Error checking for cli tool update: "));
    EXPECT_THAT(BucketRequests(), Contains("CONNECT releases.example.com:443")) << name;
  }
  // Loopback addresses never go through a proxy.
  auto r = Run({"stop"}, {{"HTTP_PROXY", "http://127.0.0.1:1"}, {"http_proxy", "http://127.0.0.1:1"}});
  EXPECT_THAT(r.out, Not(HasSubstr("Error checking for cli tool update")));
}

}  // namespace
}  // namespace vexlo::e2e
