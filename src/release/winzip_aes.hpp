// WinZip AES (AE-1/AE-2) decryption of one ZIP entry read raw: the entry's data is
// salt, 2-byte password verifier, AES-CTR encrypted data and a 10-byte HMAC-SHA1
// authentication code over the encrypted data.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/error.hpp"

namespace vexlo::release {

inline constexpr size_t kAesVerifierSize = 2;
inline constexpr size_t kAesMacSize = 10;

// Key strength in bits: 128, 192 or 256. The salt is half the key long.
inline size_t AesSaltSize(int keyBits) { return static_cast<size_t>(keyBits) / 16; }

struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct EvpMacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// The running state of one entry's decryption.
struct AesEntryCipher {
  std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> block;  // AES-ECB, makes the key stream
  std::unique_ptr<EVP_MAC_CTX, EvpMacCtxFree> mac;          // HMAC-SHA1 over the encrypted data
  uint64_t counter = 1;                                     // little-endian block counter
  unsigned char keyStream[4096] = {};
  size_t keyStreamPos = sizeof keyStream;  // all used: the next byte needs a new batch
};

// PBKDF2 with HMAC-SHA1 (RFC 8018), filling `out`.
void Pbkdf2HmacSha1(std::string_view password, std::span<const unsigned char> salt, int rounds,
                    std::span<unsigned char> out);

// Derives the keys from the password and the salt (PBKDF2-HMAC-SHA1, 1000 rounds) and
// checks the password verifier. `header` is the salt followed by the verifier.
// A verifier that does not match fails with "wrong password provided".
[[nodiscard]] Result<AesEntryCipher> StartAesEntry(int keyBits, std::string_view password,
                                                   std::span<const unsigned char> header);

// Decrypts the next piece of the encrypted data in place, after adding it to the
// authentication code.
[[nodiscard]] Status DecryptAesData(AesEntryCipher& cipher, std::span<unsigned char> data);

// Compares the stored authentication code with the one computed over all the data.
// A difference fails with "authentication code mismatch".
[[nodiscard]] Status FinishAesEntry(AesEntryCipher& cipher, std::span<const unsigned char> storedMac);

}  // namespace vexlo::release
