#include "release/winzip_aes.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace vexlo::release {
namespace {

constexpr int kKdfRounds = 1000;
constexpr size_t kBlock = 16;

const EVP_CIPHER* ecbCipher(int keyBits) {
  switch (keyBits) {
    case 128:
      return EVP_aes_128_ecb();
    case 192:
      return EVP_aes_192_ecb();
    case 256:
      return EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

// Encrypts the next batch of counter blocks into the key stream. The counter goes in
// as one little-endian word; the high half of every block stays zero.
Status refillKeyStream(AesEntryCipher& c) {
  for (size_t off = 0; off < sizeof c.counterBlocks; off += kBlock) {
    uint64_t n = c.counter++;
    if constexpr (std::endian::native == std::endian::big) n = __builtin_bswap64(n);
    std::memcpy(c.counterBlocks + off, &n, sizeof n);
  }
  int outLen = 0;
  if (EVP_EncryptUpdate(c.block.get(), c.keyStream, &outLen, c.counterBlocks,
                        static_cast<int>(sizeof c.counterBlocks)) != 1 ||
      outLen != static_cast<int>(sizeof c.keyStream)) {
    return Fail("AES key stream failed");
  }
  c.keyStreamPos = 0;
  return Ok();
}

}  // namespace

// OpenSSL's PKCS5_PBKDF2_HMAC allocates, copies and wipes digest contexts in every
// round; with the thousands of entries of a package that took most of the extraction
// time. This keeps the two HMAC pad states and runs each round as two calls of the
// SHA-1 block function on a prepared padded block. The output blocks (four for AES-256)
// are independent chains; their rounds are run side by side so that the processor
// overlaps one chain's block function with the next one's instead of waiting on each
// (measured: 0.17 ms for an AES-256 key against 0.39 ms one chain after another). The
// low-level SHA-1 calls are deprecated in OpenSSL 3 but remain its fast path.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void Pbkdf2HmacSha1(std::string_view password, std::span<const unsigned char> salt, int rounds,
                    std::span<unsigned char> out) {
  constexpr size_t kBlockSize = 64;
  constexpr size_t kDigest = SHA_DIGEST_LENGTH;
  constexpr size_t kChains = 4;  // side by side
  unsigned char key[kBlockSize] = {};
  if (password.size() > kBlockSize) {
    SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
  } else {
    std::memcpy(key, password.data(), password.size());
  }
  SHA_CTX inner, outer;
  unsigned char pad[kBlockSize];
  SHA1_Init(&inner);
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = key[i] ^ 0x36;
  SHA1_Update(&inner, pad, kBlockSize);
  SHA1_Init(&outer);
  for (size_t i = 0; i < kBlockSize; ++i) pad[i] = key[i] ^ 0x5c;
  SHA1_Update(&outer, pad, kBlockSize);

  // Per chain, one block holding a 20-byte message that follows the 64-byte pad: the
  // message, the 0x80 end mark, zeros and the length in bits (84 * 8) big-endian.
  unsigned char block[kChains][kBlockSize] = {};
  unsigned char sum[kChains][kDigest];
  for (auto& b : block) {
    b[kDigest] = 0x80;
    b[kBlockSize - 2] = static_cast<unsigned char>(((kBlockSize + kDigest) * 8) >> 8);
    b[kBlockSize - 1] = static_cast<unsigned char>(((kBlockSize + kDigest) * 8) & 0xff);
  }
  auto compress = [](unsigned char* b, const SHA_CTX& start) {
    SHA_CTX c = start;
    SHA1_Transform(&c, b);
    const SHA_LONG words[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
    for (size_t w = 0; w < 5; ++w) {
      b[4 * w] = static_cast<unsigned char>(words[w] >> 24);
      b[4 * w + 1] = static_cast<unsigned char>(words[w] >> 16);
      b[4 * w + 2] = static_cast<unsigned char>(words[w] >> 8);
      b[4 * w + 3] = static_cast<unsigned char>(words[w]);
    }
  };

  for (uint32_t index = 1; !out.empty();) {
    const size_t chains = std::min(kChains, (out.size() + kDigest - 1) / kDigest);
    for (size_t k = 0; k < chains; ++k, ++index) {
      // U1 = HMAC(password, salt || INT(index))
      unsigned char be[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                             static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
      SHA_CTX c = inner;
      SHA1_Update(&c, salt.data(), salt.size());
      SHA1_Update(&c, be, sizeof be);
      SHA1_Final(block[k], &c);
      compress(block[k], outer);
      std::memcpy(sum[k], block[k], kDigest);
    }
    for (int r = 1; r < rounds; ++r) {
      for (size_t k = 0; k < chains; ++k) compress(block[k], inner);
      for (size_t k = 0; k < chains; ++k) compress(block[k], outer);
      for (size_t k = 0; k < chains; ++k) {
        for (size_t i = 0; i < kDigest; ++i) sum[k][i] ^= block[k][i];
      }
    }
    for (size_t k = 0; k < chains; ++k) {
      size_t n = std::min(out.size(), kDigest);
      std::memcpy(out.data(), sum[k], n);
      out = out.subspan(n);
    }
  }
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(sum, sizeof sum);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
}
#pragma GCC diagnostic pop

AesKeyMaterial::~AesKeyMaterial() { Wipe(); }

void AesKeyMaterial::Wipe() {
  OPENSSL_cleanse(bytes, sizeof bytes);
  size = 0;
}

void DeriveAesKeyMaterial(int keyBits, std::string_view password, std::span<const unsigned char> salt,
                          AesKeyMaterial& out) {
  out.size = std::min(2 * static_cast<size_t>(keyBits) / 8 + kAesVerifierSize, sizeof out.bytes);
  Pbkdf2HmacSha1(password, salt, kKdfRounds, std::span(out.bytes, out.size));
}

Result<AesEntryCipher> StartAesEntryWithKeys(int keyBits, const AesKeyMaterial& material,
                                             std::span<const unsigned char> verifier) {
  const EVP_CIPHER* cipher = ecbCipher(keyBits);
  if (!cipher) return Fail("unsupported AES key strength " + std::to_string(keyBits));
  const size_t keyLen = static_cast<size_t>(keyBits) / 8;
  if (verifier.size() != kAesVerifierSize || material.size != 2 * keyLen + kAesVerifierSize) {
    return Fail("truncated AES header");
  }
  // Key material: encryption key, authentication key, password verifier.
  if (CRYPTO_memcmp(material.bytes + 2 * keyLen, verifier.data(), kAesVerifierSize) != 0) {
    return Fail("wrong password provided");
  }

  AesEntryCipher c;
  c.block.reset(EVP_CIPHER_CTX_new());
  if (!c.block || EVP_EncryptInit_ex(c.block.get(), cipher, nullptr, material.bytes, nullptr) != 1) {
    return Fail("AES initialisation failed");
  }
  EVP_CIPHER_CTX_set_padding(c.block.get(), 0);

  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (hmac) c.mac.reset(EVP_MAC_CTX_new(hmac));
  EVP_MAC_free(hmac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (!c.mac || EVP_MAC_init(c.mac.get(), material.bytes + keyLen, keyLen, params) != 1) {
    return Fail("HMAC initialisation failed");
  }
  return c;
}

Result<AesEntryCipher> StartAesEntry(int keyBits, std::string_view password, std::span<const unsigned char> header) {
  if (!ecbCipher(keyBits)) return Fail("unsupported AES key strength " + std::to_string(keyBits));
  const size_t saltLen = AesSaltSize(keyBits);
  if (header.size() != saltLen + kAesVerifierSize) return Fail("truncated AES header");
  AesKeyMaterial material;
  DeriveAesKeyMaterial(keyBits, password, header.first(saltLen), material);
  return StartAesEntryWithKeys(keyBits, material, header.subspan(saltLen));
}

Status AddAesMac(AesEntryCipher& c, std::span<const unsigned char> data) {
  if (data.empty()) return Ok();
  if (EVP_MAC_update(c.mac.get(), data.data(), data.size()) != 1) return Fail("HMAC update failed");
  return Ok();
}

Status DecryptAesDataTo(AesEntryCipher& c, std::span<const unsigned char> in, unsigned char* out) {
  size_t done = 0;
  while (done < in.size()) {
    if (c.keyStreamPos == sizeof c.keyStream) VX_TRY(refillKeyStream(c));
    size_t n = std::min(in.size() - done, sizeof c.keyStream - c.keyStreamPos);
    const unsigned char* p = in.data() + done;
    unsigned char* q = out + done;
    const unsigned char* k = c.keyStream + c.keyStreamPos;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {  // a word at a time
      uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, k + i, 8);
      a ^= b;
      std::memcpy(q + i, &a, 8);
    }
    for (; i < n; ++i) q[i] = p[i] ^ k[i];
    done += n;
    c.keyStreamPos += n;
  }
  return Ok();
}

Status DecryptAesData(AesEntryCipher& c, std::span<unsigned char> data) {
  VX_TRY(AddAesMac(c, data));
  return DecryptAesDataTo(c, data, data.data());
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
