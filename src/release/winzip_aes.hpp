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

// The running state of one entry's decryption. The key stream (block ctx, counter,
// key stream) and the authentication code (mac) are separate states: one thread may
// decrypt while another adds the same encrypted data to the code.
struct AesEntryCipher {
  std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> block;  // AES-ECB, makes the key stream
  std::unique_ptr<EVP_MAC_CTX, EvpMacCtxFree> mac;          // HMAC-SHA1 over the encrypted data
  uint64_t counter = 1;                                     // little-endian block counter
  unsigned char counterBlocks[4096] = {};                   // the next batch of counter blocks (high halves stay 0)
  unsigned char keyStream[4096] = {};
  size_t keyStreamPos = sizeof keyStream;  // all used: the next byte needs a new batch
};

// The largest key material: two AES-256 keys and the password verifier.
inline constexpr size_t kMaxAesKeyMaterial = 2 * 32 + kAesVerifierSize;

// Key material derived from the password and an entry's salt; wiped when it goes.
struct AesKeyMaterial {
  unsigned char bytes[kMaxAesKeyMaterial] = {};
  size_t size = 0;
  AesKeyMaterial() = default;
  AesKeyMaterial(const AesKeyMaterial&) = delete;
  AesKeyMaterial& operator=(const AesKeyMaterial&) = delete;
  ~AesKeyMaterial();
  void Wipe();
};

// PBKDF2 with HMAC-SHA1 (RFC 8018), filling `out`.
void Pbkdf2HmacSha1(std::string_view password, std::span<const unsigned char> salt, int rounds,
                    std::span<unsigned char> out);

// Derives the key material of an entry from the password and its salt
// (PBKDF2-HMAC-SHA1, 1000 rounds). keyBits is 128, 192 or 256.
void DeriveAesKeyMaterial(int keyBits, std::string_view password, std::span<const unsigned char> salt,
                          AesKeyMaterial& out);

// Checks the password verifier against derived key material and sets up the cipher.
// A verifier that does not match fails with "wrong password provided".
[[nodiscard]] Result<AesEntryCipher> StartAesEntryWithKeys(int keyBits, const AesKeyMaterial& material,
                                                           std::span<const unsigned char> verifier);

// Derives the keys from the password and the salt and checks the password verifier.
// `header` is the salt followed by the verifier.
[[nodiscard]] Result<AesEntryCipher> StartAesEntry(int keyBits, std::string_view password,
                                                   std::span<const unsigned char> header);

// Decrypts the next piece of the encrypted data in place, after adding it to the
// authentication code.
[[nodiscard]] Status DecryptAesData(AesEntryCipher& cipher, std::span<unsigned char> data);

// Adds the next piece of the encrypted data to the authentication code only.
[[nodiscard]] Status AddAesMac(AesEntryCipher& cipher, std::span<const unsigned char> data);

// Decrypts the next piece of the encrypted data from `in` into `out` (of the same
// size) without touching the authentication code.
[[nodiscard]] Status DecryptAesDataTo(AesEntryCipher& cipher, std::span<const unsigned char> in, unsigned char* out);

// Compares the stored authentication code with the one computed over all the data.
// A difference fails with "authentication code mismatch".
[[nodiscard]] Status FinishAesEntry(AesEntryCipher& cipher, std::span<const unsigned char> storedMac);

}  // namespace vexlo::release
