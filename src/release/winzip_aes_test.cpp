#include "release/winzip_aes.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace vexlo::release {
namespace {

std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::vector<unsigned char> derive(const std::string& password, const std::string& salt, int rounds, size_t length) {
  std::vector<unsigned char> out(length);
  Pbkdf2HmacSha1(password, std::span(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()), rounds, out);
  return out;
}

// Known answers of RFC 6070.
TEST(Pbkdf2HmacSha1Test, MatchesTheRfcVectors) {
  EXPECT_EQ(hex(derive("password", "salt", 1, 20)), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
  EXPECT_EQ(hex(derive("password", "salt", 2, 20)), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
  EXPECT_EQ(hex(derive("password", "salt", 4096, 20)), "4b007901b765489abead49d926f721d065a429c1");
  EXPECT_EQ(hex(derive("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25)),
            "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
  EXPECT_EQ(hex(derive(std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16)),
            "56fa6aa75548099dcc37d7f03425e0c3");
}

// The key material of every AES strength, for passwords around the HMAC block size
// (a password longer than 64 bytes is hashed first), against OpenSSL's own PBKDF2; and
// an output longer than the four blocks derived side by side.
TEST(Pbkdf2HmacSha1Test, AgreesWithOpenSsl) {
  for (size_t passwordLength : {0, 1, 30, 63, 64, 65, 200}) {
    for (size_t saltLength : {8, 12, 16}) {
      for (int rounds : {1, 1000}) {
        std::string password(passwordLength, '\0'), salt(saltLength, '\0');
        for (size_t i = 0; i < passwordLength; ++i) password[i] = static_cast<char>(33 + (i * 7) % 90);
        for (size_t i = 0; i < saltLength; ++i) salt[i] = static_cast<char>(i * 31 + 5);
        // two keys and the verifier; six blocks, the last one cut
        for (size_t length : {2 * saltLength * 2 + 2, size_t{101}}) {
          std::vector<unsigned char> want(length);
          ASSERT_EQ(
              PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                rounds, EVP_sha1(), static_cast<int>(length), want.data()),
              1);
          EXPECT_EQ(hex(derive(password, salt, rounds, length)), hex(want))
              << "password " << passwordLength << ", salt " << saltLength << ", rounds " << rounds << ", length "
              << length;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexlo::release
