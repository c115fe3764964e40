#include "release/winzip_aes.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

namespace vexlo::release {
namespace {

constexpr int kKdfRounds = 1000;
constexpr size_t kBlock = 16;

const EVP_CIPHER* ecbCipher(int keyBits) {
  switch (keyBits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
  }
}

// Encrypts the next batch of counter blocks into the key stream.
Status refillKeyStream(AesEntryCipher& c) {
  for (size_t off = 0; off < sizeof c.keyStream; off += kBlock) {
    uint64_t n = c.counter++;
    for (size_t i = 0; i < 8; ++i) c.keyStream[off + i] = static_cast<unsigned char>(n >> (8 * i));
    std::memset(c.keyStream + off + 8, 0, kBlock - 8);
  }
  int outLen = 0;
  if (EVP_EncryptUpdate(c.block.get(), c.keyStream, &outLen, c.keyStream, static_cast<int>(sizeof c.keyStream)) != 1 ||
      outLen != static_cast<int>(sizeof c.keyStream)) {
    return Fail("AES key stream failed");
  }
  c.keyStreamPos = 0;
  return Ok();
}

}  // namespace

Result<AesEntryCipher> StartAesEntry(int keyBits, std::string_view password, std::span<const unsigned char> header) {
  const EVP_CIPHER* cipher = ecbCipher(keyBits);
  if (!cipher) return Fail("unsupported AES key strength " + std::to_string(keyBits));
  const size_t keyLen = static_cast<size_t>(keyBits) / 8;
  const size_t saltLen = AesSaltSize(keyBits);
  if (header.size() != saltLen + kAesVerifierSize) return Fail("truncated AES header");

  // Key material: encryption key, authentication key, password verifier.
  std::vector<unsigned char> material(2 * keyLen + kAesVerifierSize);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), header.data(), static_cast<int>(saltLen),
                        kKdfRounds, EVP_sha1(), static_cast<int>(material.size()), material.data()) != 1) {
    return Fail("AES key derivation failed");
  }
  auto wipe = [&material] { OPENSSL_cleanse(material.data(), material.size()); };
  if (CRYPTO_memcmp(material.data() + 2 * keyLen, header.data() + saltLen, kAesVerifierSize) != 0) {
    wipe();
    return Fail("wrong password provided");
  }

  AesEntryCipher c;
  c.block.reset(EVP_CIPHER_CTX_new());
  if (!c.block || EVP_EncryptInit_ex(c.block.get(), cipher, nullptr, material.data(), nullptr) != 1) {
    wipe();
    return Fail("AES initialisation failed");
  }
  EVP_CIPHER_CTX_set_padding(c.block.get(), 0);

  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (hmac) c.mac.reset(EVP_MAC_CTX_new(hmac));
  EVP_MAC_free(hmac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (!c.mac || EVP_MAC_init(c.mac.get(), material.data() + keyLen, keyLen, params) != 1) {
    wipe();
    return Fail("HMAC initialisation failed");
  }
  wipe();
  return c;
}

Status DecryptAesData(AesEntryCipher& c, std::span<unsigned char> data) {
  if (data.empty()) return Ok();
  if (EVP_MAC_update(c.mac.get(), data.data(), data.size()) != 1) return Fail("HMAC update failed");
  size_t done = 0;
  while (done < data.size()) {
    if (c.keyStreamPos == sizeof c.keyStream) VX_TRY(refillKeyStream(c));
    size_t n = std::min(data.size() - done, sizeof c.keyStream - c.keyStreamPos);
    unsigned char* p = data.data() + done;
    const unsigned char* k = c.keyStream + c.keyStreamPos;
    for (size_t i = 0; i < n; ++i) p[i] ^= k[i];
    done += n;
    c.keyStreamPos += n;
  }
  return Ok();
}

Status FinishAesEntry(AesEntryCipher& c, std::span<const unsigned char> storedMac) {
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_MAC_final(c.mac.get(), full, &len, sizeof full) != 1 || len < kAesMacSize) return Fail("HMAC final failed");
  if (storedMac.size() != kAesMacSize || CRYPTO_memcmp(full, storedMac.data(), kAesMacSize) != 0) {
    return Fail("authentication code mismatch");
  }
  return Ok();
}

}  // namespace vexlo::release
