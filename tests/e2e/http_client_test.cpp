// The HTTP client against a local HTTPS bucket and a refusing proxy.
#include <gmock/gmock.h>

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
