/*
 * Tests ExtractArchive and ExtractConsumingPackage on archives built by the zip and 7z tools or
 * crafted entry by entry with the test helpers, then checks the extracted tree's bytes, types and
 * modes, or the exact error message of each failure. Most tests derive from ExtractTest, which
 * fixes the umask at 022 and gives each test a scratch folder with src, out and pkg.zip paths;
 * tool commands run inside src and write pkg. Several tests patch header fields of a built archive
 * in memory (CRCs, sizes, flags, AES fields) and write it back, to reach checks that well-formed
 * archives never hit. The consuming and interrupt tests use entries large enough to spread work
 * over the extractor's two threads.
 */
#include "release/zip_extract.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/interrupt.hpp"
#include "platform/strings.hpp"
#include "platform/unique_fd.hpp"
#include "support/test_packages.hpp"

namespace vexlo::release {
namespace {

using namespace vexlo::release::testing;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Spaces, a comma, a colon and a dollar sign, so every shell use must go through quote and the
// extractor must take the password byte for byte.
constexpr const char* kPassword = "Fx3-pass,word:with$hell chars";

// Single quotes make the shell pass spaces and $ through literally.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// One fixture file: its path below the tree root, its content, and the permission bits it is
// created with and must come back with.
struct FixtureFile {
  std::string path;
  std::string data;
  mode_t mode;
};

// A package-like tree: text that deflates, an incompressible image of a few MB,
// an empty file, an executable, a private file and a symbolic link.
const std::vector<FixtureFile>& fixtureFiles() {
  // Built on the first call and shared by every test after; 3 << 20 is 3 MiB of random bytes and 2
  // << 20 is 2 MiB of text, enough for decoding over many blocks.
  static const std::vector<FixtureFile> files = {
      {"top.txt", "top level\n", 0644},
      {"compose/app_compose.yaml", TextBytes(20000), 0644},
      {"config/nested/deep/settings.conf", TextBytes(3000), 0640},
      {"images/image.bin", RandomBytes(3 << 20, 7), 0644},
      {"client/big.log", TextBytes(2 << 20), 0644},
      {"bin/run.sh", "#!/bin/sh\necho run\n", 0755},
      {"empty.txt", "", 0644},
      {"private.key", "secret\n", 0600},
  };
  return files;
}
// Relative to the tree root, so the link points at client/big.log inside src; extraction must turn
// it into a regular file holding exactly this text.
constexpr const char* kLinkName = "latest";
constexpr const char* kLinkTarget = "client/big.log";

// The regular files get their modes first, then the link; -y in the zip commands records the link
// itself rather than the file it points to.
void writeFixtureTree(const std::string& root) {
  for (const auto& f : fixtureFiles()) PutFileWithMode(root + "/" + f.path, f.data, f.mode);
  std::filesystem::create_symlink(kLinkTarget, root + "/" + kLinkName);
}

class ExtractTest : public ::testing::Test {
 protected:
  // Declared first so the umask is 022 before anything is created; members are initialised in
  // declaration order, so scratch exists before src, out and pkg read its path.
  ScopedUmask mask{022};
  ScratchDir scratch;
  std::string src = scratch.path() + "/src";
  std::string out = scratch.path() + "/out";
  std::string pkg = scratch.path() + "/pkg.zip";

  // Both folders exist before each test; pkg is left for the test to create.
  void SetUp() override {
    std::filesystem::create_directories(src);
    std::filesystem::create_directories(out);
  }
};

// ---- archives made by the real tools ----

struct ToolCase {
  const char* name;
  const char* command;  // run inside the source tree; PW is the password, PKG the archive
  // The encryption methods the built archive's entries must show, ZIP_EM_NONE included whenever
  // some entry is plain.
  std::set<zip_uint16_t> encryptions;
};

class ToolArchiveTest : public ExtractTest, public ::testing::WithParamInterface<ToolCase> {
 protected:
  // Builds the case's archive and asserts it is what the case claims, so a tool that picked
  // another method or encryption fails here instead of passing for the wrong reason.
  void BuildPackage() {
    writeFixtureTree(src);
    std::string cmd = GetParam().command;
    // Every PW becomes the quoted password and every PKG the archive path, e.g. "-P PW PKG ."
    // becomes "-P '<password>' <scratch>/pkg.zip .".
    for (auto [key, value] : {std::pair{std::string("PW"), quote(kPassword)}, std::pair{std::string("PKG"), pkg}}) {
      for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
    }
    Sh("cd " + quote(src) + " && " + cmd);
    // The archive is what the case claims: its encryptions, and both stored and deflated entries.
    std::set<zip_uint16_t> encryptions, methods;
    for (const auto& e : ListEntries(pkg)) {
      encryptions.insert(e.encryption);
      // Directory entries are skipped since their method says nothing about content; -n .bin keeps
      // the .bin image stored while text deflates.
      if (e.name.back() != '/') methods.insert(e.method);
    }
    ASSERT_EQ(encryptions, GetParam().encryptions);
    // Both methods must appear, so each case goes through the stored and the inflating path.
    ASSERT_EQ(methods, (std::set<zip_uint16_t>{ZIP_CM_STORE, ZIP_CM_DEFLATE}));
  }
};

TEST_P(ToolArchiveTest, ExtractsEveryEntryByteForByteWithItsMode) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage());

  // On failure the extraction runs a second time only to print its message.
  ASSERT_TRUE(ExtractArchive(pkg, out, kPassword)) << ExtractArchive(pkg, out, kPassword).error().message;

  for (const auto& f : fixtureFiles()) {
    SCOPED_TRACE(f.path);
    mode_t mode = TypeAndMode(out + "/" + f.path);
    EXPECT_TRUE(S_ISREG(mode));
    // Only permission bits are compared; umask 022 leaves every fixture mode, 0755 and 0600 among
    // them, unchanged.
    EXPECT_EQ(mode & 07777, f.mode);
    // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch does not print megabytes of content.
    EXPECT_TRUE(GetFile(out + "/" + f.path) == f.data) << "content differs";
  }
  // These folders appear only as parents of files or as directory entries, and must come out as
  // directories.
  for (const char* dir : {"compose", "config/nested/deep", "images", "client", "bin"}) {
    EXPECT_TRUE(S_ISDIR(TypeAndMode(out + "/" + dir))) << dir;
  }
  // The link arrives as a regular file holding the link text, never as a link.
  mode_t linkMode = TypeAndMode(out + "/" + kLinkName);
  EXPECT_TRUE(S_ISREG(linkMode));
  // A link records 0777; the umask of 022 makes it 0755.
  EXPECT_EQ(linkMode & 07777, 0755u);
  EXPECT_EQ(GetFile(out + "/" + kLinkName), kLinkTarget);
}

using WrongPasswordTest = ToolArchiveTest;

TEST_P(WrongPasswordTest, Fails) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage());

  // A password that does not contain the real one, so the last check can look for the real one in
  // the message.
  auto st = ExtractArchive(pkg, out, "not the password");

  ASSERT_FALSE(st);
  // Usually the verifier refuses the password when the entry is opened; a password that
  // happens to pass it is caught by the checksum or the authentication code.
  EXPECT_THAT(st.error().message, MatchesRegex("error (opening file inside zip: wrong password provided|"
                                               "copying file from zip: .*)"));
  // The password must not leak into the error text.
  EXPECT_THAT(st.error().message, Not(HasSubstr(kPassword)));
}

// -n .bin stores the .bin file uncompressed, -y records the link as a link, and -P applies
// traditional PKWARE encryption.
const ToolCase kTraditional{"traditional", "zip -q -r -y -n .bin -P PW PKG .", {ZIP_EM_NONE, ZIP_EM_TRAD_PKWARE}};
const ToolCase kAes256{"aes256", "7z a -tzip -mem=AES256 -pPW PKG . >/dev/null", {ZIP_EM_NONE, ZIP_EM_AES_256}};
const ToolCase kAes128{"aes128", "7z a -tzip -mem=AES128 -pPW PKG . >/dev/null", {ZIP_EM_NONE, ZIP_EM_AES_128}};
const ToolCase kUnencrypted{"unencrypted", "zip -q -r -y -n .bin PKG .", {ZIP_EM_NONE}};
// -fz forces ZIP64 headers, so the ZIP64 reading path runs though no size needs it.
const ToolCase kZip64{"zip64", "zip -q -r -y -fz -n .bin -P PW PKG .", {ZIP_EM_NONE, ZIP_EM_TRAD_PKWARE}};
// Three commands add to one archive, so AES-256, traditional and plain entries sit side by side
// and one password opens every encrypted one.
const ToolCase kMixed{
    "mixed",
    "7z a -tzip -mem=AES256 -pPW PKG images bin >/dev/null && zip -q -r -y -P PW PKG compose config && "
    "zip -q -r -y PKG client top.txt empty.txt private.key latest",
    {ZIP_EM_NONE, ZIP_EM_TRAD_PKWARE, ZIP_EM_AES_256}};

// Names each instance after its case, e.g.
// Tools/ToolArchiveTest.ExtractsEveryEntryByteForByteWithItsMode/aes256.
auto toolCaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Tools, ToolArchiveTest,
                         ::testing::Values(kTraditional, kAes256, kAes128, kUnencrypted, kZip64, kMixed), toolCaseName);
// The unencrypted case has nothing a password could open, so it is not among these.
INSTANTIATE_TEST_SUITE_P(Tools, WrongPasswordTest, ::testing::Values(kTraditional, kAes256, kAes128, kMixed),
                         toolCaseName);

// ---- a wrong password that passes the one- or two-byte password check ----

TEST_F(ExtractTest, TraditionalPasswordPassingTheCheckByteFailsOnTheContent) {
  // -0 stores and -6 deflates, so both the stored and the inflating path meet wrongly decrypted
  // bytes.
  for (const char* level : {"-0", "-6"}) {  // stored, deflated
    SCOPED_TRACE(level);
    // Each round starts from an empty out and no archive, since zip adds to an archive that
    // already exists.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::filesystem::remove(pkg);
    PutFile(src + "/file.txt", TextBytes(5000));
    Sh("cd " + quote(src) + " && zip -q " + level + " -P " + quote(kPassword) + " " + quote(pkg) + " file.txt");

    // Find a wrong password that libzip's check byte lets through (about 1 in 256).
    int err = 0;
    zip_t* za = zip_open(pkg.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    std::string guess;
    // With one check byte about 1 candidate in 256 passes, so 20000 tries all but never come up
    // empty; the first one libzip opens is kept.
    for (int i = 0; i < 20000 && guess.empty(); ++i) {
      std::string candidate = "guess-" + std::to_string(i);
      if (zip_file_t* f = zip_fopen_index_encrypted(za, 0, 0, candidate.c_str())) {
        zip_fclose(f);
        guess = candidate;
      }
    }
    zip_discard(za);
    ASSERT_FALSE(guess.empty());

    // The entry opens with this password, so the failure can only come from the decoded content,
    // through the CRC or the inflater.
    auto st = ExtractArchive(pkg, out, guess);

    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message, ::testing::StartsWith("error copying file from zip: "));
  }
}

// Three ways an AES entry gets past the two-byte password verifier and must then fail on its
// authentication code.
enum class AesDamage { VerifierOfWrongPassword, FlippedDataByte, FlippedMacByte };

struct AesDamageCase {
  const char* name;
  const char* options;  // 7z options
  // 128 or 256; the salt is keyBits/16 bytes and each derived key keyBits/8.
  int keyBits;
  AesDamage damage;
};

class AesDamageTest : public ExtractTest, public ::testing::WithParamInterface<AesDamageCase> {};

TEST_P(AesDamageTest, AuthenticationCodeCatchesIt) {
  const auto& c = GetParam();
  PutFile(src + "/file.txt", TextBytes(5000));
  Sh("cd " + quote(src) + " && 7z a -tzip " + c.options + " -p" + quote(kPassword) + " " + quote(pkg) +
     " file.txt >/dev/null");
  std::string bytes = GetFile(pkg);
  // An AES entry's data begins with the salt, then two verifier bytes, then the ciphertext, and
  // ends with the authentication code.
  const size_t data = FirstEntryDataOffset(bytes);
  // For 256 bits: salt 16 bytes and key 32; for 128 bits: salt 8 and key 16.
  const size_t saltLen = static_cast<size_t>(c.keyBits) / 16;
  const size_t keyLen = static_cast<size_t>(c.keyBits) / 8;
  std::string password = kPassword;
  switch (c.damage) {
    case AesDamage::VerifierOfWrongPassword: {
      // Store the verifier that the wrong password derives, as if it had collided.
      password = "guess";
      // PBKDF2-HMAC-SHA1 with 1000 iterations over the salt yields the encryption key, the MAC key
      // and the verifier in that order; for 256 bits that is 66 bytes, the verifier at
      // material[64] and material[65], stored at data+16 and data+17.
      std::vector<unsigned char> material(2 * keyLen + 2);
      ASSERT_EQ(
          PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                            reinterpret_cast<const unsigned char*>(bytes.data() + data), static_cast<int>(saltLen),
                            1000, EVP_sha1(), static_cast<int>(material.size()), material.data()),
          1);
      bytes[data + saltLen] = static_cast<char>(material[2 * keyLen]);
      bytes[data + saltLen + 1] = static_cast<char>(material[2 * keyLen + 1]);
      break;
    }
    case AesDamage::FlippedDataByte:
      // Flips a bit in the eighth ciphertext byte, past salt and verifier; decryption still runs,
      // and only the code can tell.
      bytes[data + saltLen + 2 + 7] ^= 0x01;
      break;
    // With a single entry, the byte just before the first central header is the code's last byte;
    // content and verifier stay intact, so only the code comparison can fail.
    case AesDamage::FlippedMacByte: {
      // The authentication code ends the entry's data, just before the central directory.
      bytes[FirstCentralHeader(bytes) - 1] ^= 0x01;
      break;
    }
  }
  PutFile(pkg, bytes);

  auto st = ExtractArchive(pkg, out, password);

  ASSERT_FALSE(st);
  // Every damage must end in this one message, from the authentication check and not from the CRC
  // or the inflater.
  EXPECT_EQ(st.error().message, "error copying file from zip: authentication code mismatch");
}

// -mx0 makes the 128-bit case stored, so the verifier collision is also tried without inflation.
INSTANTIATE_TEST_SUITE_P(
    Damage, AesDamageTest,
    ::testing::Values(
        AesDamageCase{"collidingVerifierDeflate256", "-mem=AES256", 256, AesDamage::VerifierOfWrongPassword},
        AesDamageCase{"collidingVerifierStored128", "-mem=AES128 -mx0", 128, AesDamage::VerifierOfWrongPassword},
        AesDamageCase{"flippedDataByte", "-mem=AES256", 256, AesDamage::FlippedDataByte},
        AesDamageCase{"flippedMacByte", "-mem=AES128", 128, AesDamage::FlippedMacByte}),
    [](const auto& info) { return std::string(info.param.name); });

// AE-1 entries store the content's CRC (7-Zip writes AE-2, so an entry is turned into AE-1).
TEST_F(ExtractTest, AeOneEntryIsCheckedAgainstItsCrc) {
  const std::string content = TextBytes(5000);
  // The content's CRC, which AE-1 entries carry and AE-2 entries leave at zero.
  const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
  PutFile(src + "/file.txt", content);
  Sh("cd " + quote(src) + " && 7z a -tzip -mem=AES256 -p" + quote(kPassword) + " " + quote(pkg) +
     " file.txt >/dev/null");
  const std::string original = GetFile(pkg);

  // Once with the correct CRC, which must extract, and once with one bit changed, which must fail.
  for (uint32_t stored : {crc, crc ^ 0x10u}) {
    SCOPED_TRACE(stored == crc ? "right crc" : "wrong crc");
    std::string bytes = original;
    // The local header's extra field follows its 30 fixed bytes and the name, whose length is at
    // offset 26; the extra length is at 28, and 0x9901 is the WinZip AES field.
    auto local = FindExtraField(bytes, 30 + Le16(bytes, 26), Le16(bytes, 28), 0x9901);
    size_t central = FirstCentralHeader(bytes);
    // In the central header the fixed part is 46 bytes, with the name length at 28 and the extra
    // length at 30.
    auto centralAes =
        FindExtraField(bytes, central + 46 + Le16(bytes, central + 28), Le16(bytes, central + 30), 0x9901);
    ASSERT_TRUE(local && centralAes);
    // Writes 1 at the offset found in each AES field, making the entry AE-1 in both headers.
    PutLe16(bytes, *local, 1);
    PutLe16(bytes, *centralAes, 1);
    // The CRC is at offset 14 of the local header and 16 of the central one; both are set so the
    // headers agree.
    PutLe32(bytes, 14, stored);
    PutLe32(bytes, central + 16, stored);
    PutFile(pkg, bytes);

    auto st = ExtractArchive(pkg, out, kPassword);

    if (stored == crc) {
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_TRUE(GetFile(out + "/file.txt") == content);
    } else {
      ASSERT_FALSE(st);
      // The same wording as libzip's own CRC error, so both kinds of CRC failure read alike.
      EXPECT_EQ(st.error().message, "error copying file from zip: CRC error");
    }
  }
}

// libzip's own "CRC error" keeps its capitals.
TEST_F(ExtractTest, LibraryCrcErrorKeepsItsCapitals) {
  const std::string content = TextBytes(5000);
  CraftZip(pkg, {{"file.txt", content}});
  std::string bytes = GetFile(pkg);
  // As the entry is stored, byte 100 of its data is byte 100 of the content, and only the CRC can
  // catch the flip.
  bytes[FirstEntryDataOffset(bytes) + 100] ^= 0x01;  // stored: the content itself
  PutFile(pkg, bytes);

  auto st = ExtractArchive(pkg, out, kPassword);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "error copying file from zip: CRC error");
}

// ---- entries that decode past their declared size ----

struct OversizeCase {
  const char* name;
  const char* command;  // run inside the source tree; PW is the password, PKG the archive
};

class OversizeTest : public ExtractTest, public ::testing::WithParamInterface<OversizeCase> {};

// 4 MiB of zeros deflate to a few KiB; the headers are then made to declare 10 bytes.
TEST_P(OversizeTest, StopsAtTheDeclaredSize) {
  // 4 << 20 zero bytes is 4 MiB.
  PutFile(src + "/zeros.bin", std::string(4 << 20, '\0'));
  std::string cmd = GetParam().command;
  // The same PW and PKG substitution as in BuildPackage.
  for (auto [key, value] : {std::pair{std::string("PW"), quote(kPassword)}, std::pair{std::string("PKG"), pkg}}) {
    for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
  }
  Sh("cd " + quote(src) + " && " + cmd);
  std::string bytes = GetFile(pkg);
  ASSERT_EQ(ListEntries(pkg).at(0).method, ZIP_CM_DEFLATE);
  size_t central = FirstCentralHeader(bytes);
  // The uncompressed size is the 32-bit field at offset 22 of the local header; a streamed entry
  // has zero there and its sizes in a data descriptor, so only a nonzero field is patched. The
  // central header's field at central+24 is always patched.
  if (Le16(bytes, 22) != 0 || Le16(bytes, 24) != 0) PutLe32(bytes, 22, 10);  // local header, unless streamed
  PutLe32(bytes, central + 24, 10);
  PutFile(pkg, bytes);

  auto st = ExtractArchive(pkg, out, kPassword);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "error copying file from zip: entry larger than its declared size of 10 bytes");
  // At most the 10 declared bytes reach the disk; nothing of the remaining 4 MiB is written.
  EXPECT_LE(std::filesystem::file_size(out + "/zeros.bin"), 10u);
}

INSTANTIATE_TEST_SUITE_P(Methods, OversizeTest,
                         ::testing::Values(OversizeCase{"unencrypted", "zip -q PKG zeros.bin"},
                                           OversizeCase{"traditional", "zip -q -P PW PKG zeros.bin"},
                                           OversizeCase{"aes256",
                                                        "7z a -tzip -mem=AES256 -pPW PKG zeros.bin >/dev/null"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractTest, LongRefusedNameIsCut) {
  // 3 + 60000 = 60003 bytes, the length the message reports after the excerpt.
  const std::string name = "../" + std::string(60000, 'n');
  CraftZip(pkg, {{name, "payload"}});

  auto st = ExtractArchive(pkg, out, kPassword);

  ASSERT_FALSE(st);
  // The excerpt is kExcerptLength characters of the name, then "..." and the full length in bytes.
  EXPECT_EQ(st.error().message,
            "illegal file path in zip: \"../" + std::string(kExcerptLength - 3, 'n') + "... (60003 bytes)\"");
}

// ---- names, links and modes, in archives crafted entry by entry ----

struct NameCase {
  const char* name;
  // Where the entry must land below out, or nullptr when it must be refused.
  const char* placedAt;  // nullptr: refused
};

class EntryNameTest : public ExtractTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EntryNameTest, StaysInsideTheDestination) {
  const auto& c = GetParam();
  CraftZip(pkg, {{c.name, "payload"}});

  auto st = ExtractArchive(pkg, out, kPassword);

  if (c.placedAt) {
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(GetFile(out + "/" + c.placedAt), "payload");
  } else {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, std::string("illegal file path in zip: \"") + c.name + "\"");
    // Nothing reached the folder above out under the name the entry aimed at.
    EXPECT_FALSE(Exists(scratch.path() + "/evil.txt"));
    // A refused name creates nothing, not even parent folders.
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

// Leading slashes are dropped and .. is resolved within the name: "/../z.txt" becomes z.txt and
// "a/b/../../c.txt" becomes c.txt, both inside, while "a/../../evil.txt" climbs one level above
// out and is refused.
INSTANTIATE_TEST_SUITE_P(Names, EntryNameTest,
                         ::testing::Values(NameCase{"../evil.txt", nullptr}, NameCase{"a/../../evil.txt", nullptr},
                                           NameCase{"./../evil.txt", nullptr}, NameCase{"/abs/x.txt", "abs/x.txt"},
                                           NameCase{"//abs/y.txt", "abs/y.txt"}, NameCase{"/../z.txt", "z.txt"},
                                           NameCase{"a/b/../../c.txt", "c.txt"}));

TEST_F(ExtractTest, RefusedNameIsQuotedWithControlCharactersEscaped) {
  // The name holds an escape byte and a double quote.
  CraftZip(pkg, {{"../\x1b[2Jx\"y", "payload"}});

  auto st = ExtractArchive(pkg, out, kPassword);

  ASSERT_FALSE(st);
  // The escape byte shows as \x1b and the quote as \", so the message stays one printable quoted
  // string.
  EXPECT_EQ(st.error().message, "illegal file path in zip: \"../\\x1b[2Jx\\\"y\"");
}

struct LinkCase {
  const char* entry;
  // The expected message, with OUT standing for the destination path.
  std::string error;  // with OUT for the destination
};

class ExistingLinkTest : public ExtractTest, public ::testing::WithParamInterface<LinkCase> {};

// Links already below the destination are never followed.
TEST_P(ExistingLinkTest, IsNotFollowed) {
  // A file outside out that each entry would reach if a link were followed.
  const std::string outside = scratch.path() + "/outside";
  PutFile(outside + "/target.txt", "keep");
  std::filesystem::create_directory_symlink(outside, out + "/dirlink");
  std::filesystem::create_symlink(outside + "/target.txt", out + "/filelink");
  CraftZip(pkg, {{GetParam().entry, "overwritten"}});

  auto st = ExtractArchive(pkg, out, kPassword);

  ASSERT_FALSE(st);
  std::string want = GetParam().error;
  want.replace(want.find("OUT"), 3, out);
  EXPECT_EQ(st.error().message, want);
  // The outside file is unchanged and nothing new appeared beside it.
  EXPECT_EQ(GetFile(outside + "/target.txt"), "keep");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
}

// Each message is the system's reason for the step: mkdir over the directory link reports not a
// directory, a directory entry over it reports file exists, and opening over the file link reports
// too many levels of symbolic links, so no link is passed through.
INSTANTIATE_TEST_SUITE_P(
    Links, ExistingLinkTest,
    ::testing::Values(
        LinkCase{"dirlink/x.txt", "error creating parent directory: mkdir OUT/dirlink: not a directory"},
        LinkCase{"dirlink/sub/x.txt", "error creating parent directory: mkdir OUT/dirlink: not a directory"},
        LinkCase{"dirlink/", "error creating directory from zip: mkdir OUT/dirlink: file exists"},
        LinkCase{"filelink", "error creating file from zip: open OUT/filelink: too many levels of symbolic links"}));

TEST_F(ExtractTest, ImpliedDirectoriesGetTheDefaultModeLessUmask) {
  // Umask 027 turns the default 0777 for folders into 0750 and the file's 0666 into 0640.
  ScopedUmask mask027(027);
  // External attributes carry the Unix mode in their upper 16 bits: 0100666 is a regular file with
  // 0666.
  CraftZip(pkg, {{"a/b/c.txt", "c", 0100666u << 16}});

  ASSERT_TRUE(ExtractArchive(pkg, out, kPassword));

  EXPECT_EQ(TypeAndMode(out + "/a"), S_IFDIR | 0750);
  EXPECT_EQ(TypeAndMode(out + "/a/b"), S_IFDIR | 0750);
  EXPECT_EQ(TypeAndMode(out + "/a/b/c.txt"), S_IFREG | 0640);
}

// A folder closed to writing, as the archive records it, still gets its contents: its
// mode is applied after them. Run as an ordinary user, whom permissions bind (root is
// dropped to nobody in a child).
TEST_F(ExtractTest, ReadOnlyFolderModesAreAppliedAfterTheirContents) {
  // 040555 and 040500 are folders closed to writing; applied before their contents, they would
  // block creating inner and f.txt.
  CraftZip(pkg,
           {{"ro/", "", 040555u << 16}, {"ro/inner/", "", 040500u << 16}, {"ro/inner/f.txt", "f", 0100444u << 16}});
  auto extract = [&]() -> std::string {
    // Umask 0, so the modes compare exactly.
    ScopedUmask noMask(0);
    auto st = ExtractArchive(pkg, out, kPassword);
    if (!st) return st.error().message;
    if (TypeAndMode(out + "/ro") != (S_IFDIR | 0555)) return "ro has the wrong mode";
    if (TypeAndMode(out + "/ro/inner") != (S_IFDIR | 0500)) return "inner has the wrong mode";
    return GetFile(out + "/ro/inner/f.txt") == "f" ? "" : "f.txt is wrong";
  };
  // Root ignores permission bits, so only a non-root run proves the order; under root the check
  // moves to a child process.
  if (::geteuid() != 0) {
    EXPECT_EQ(extract(), "");
    return;
  }
  ::chmod(scratch.path().c_str(), 0777);
  // 65534 is the nobody of the test comment; scratch is opened to all so that user can pass
  // through it, and out is given to that user.
  ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  // The child exits 0 only when extract returns no failure; the empty pattern accepts any stderr,
  // where a failure's text is printed.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::exit(2);
        std::string failure = extract();
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ExtractTest, ModesFollowTheHostSystem) {
  // Umask 0, so each expected mode is exactly what the host system's rules give.
  ScopedUmask noMask(0);
  struct ModeCase {
    CraftedEntry entry;
    mode_t want;  // type and permission bits
  };
  // The setuid bit is dropped; a directory type makes a folder even without a trailing slash; the
  // link becomes a regular 0777 file; DOS-family 0x20 gives 0666, read-only 0x01 gives 0444 and
  // 0x10 a 0777 folder; Amiga's upper bits are not read, so the default 0644 applies.
  const std::vector<ModeCase> cases = {
      {{"unix-0640", "x", 0100640u << 16, ZIP_OPSYS_UNIX}, S_IFREG | 0640},
      {{"unix-setuid", "x", 0104755u << 16, ZIP_OPSYS_UNIX}, S_IFREG | 0755},
      {{"unix-dir/", "", 040751u << 16, ZIP_OPSYS_UNIX}, S_IFDIR | 0751},
      {{"unix-dir-no-slash", "", 040700u << 16, ZIP_OPSYS_UNIX}, S_IFDIR | 0700},
      {{"unix-link", "some/target", 0120777u << 16, ZIP_OPSYS_UNIX}, S_IFREG | 0777},
      {{"macos-0700", "x", 0100700u << 16, ZIP_OPSYS_OS_X}, S_IFREG | 0700},
      {{"dos-file", "x", 0x20, ZIP_OPSYS_DOS}, S_IFREG | 0666},
      {{"dos-read-only", "x", 0x21, ZIP_OPSYS_DOS}, S_IFREG | 0444},
      {{"dos-dir", "", 0x10, ZIP_OPSYS_DOS}, S_IFDIR | 0777},
      {{"ntfs-file", "x", 0x20, ZIP_OPSYS_WINDOWS_NTFS}, S_IFREG | 0666},
      {{"vfat-read-only", "x", 0x01, ZIP_OPSYS_VFAT}, S_IFREG | 0444},
      {{"amiga-file", "x", 0100755u << 16, ZIP_OPSYS_AMIGA}, S_IFREG | 0644},  // no Unix mode: the default
  };
  std::vector<CraftedEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  CraftZip(pkg, entries);

  ASSERT_TRUE(ExtractArchive(pkg, out, kPassword));

  for (const auto& c : cases) {
    std::string name = c.entry.name;
    // Directory entries are looked up without their trailing slash.
    if (name.back() == '/') name.pop_back();
    EXPECT_EQ(TypeAndMode(out + "/" + name), c.want) << name;
  }
  EXPECT_EQ(GetFile(out + "/unix-link"), "some/target");
}

TEST_F(ExtractTest, ExistingFileIsOverwrittenAndKeepsItsMode) {
  // The old content is longer than the new, so a matching result also shows the file was
  // truncated.
  PutFileWithMode(out + "/top.txt", "old content that is longer", 0600);
  CraftZip(pkg, {{"top.txt", "new", 0100644u << 16}});

  ASSERT_TRUE(ExtractArchive(pkg, out, kPassword));

  EXPECT_EQ(GetFile(out + "/top.txt"), "new");
  // The existing file keeps its 0600; the entry's 0644 is not applied.
  EXPECT_EQ(TypeAndMode(out + "/top.txt") & 07777, 0600u);
}

// ---- failures ----

TEST_F(ExtractTest, FailuresNameTheStepAndTheReason) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // Each placeholder is replaced at its first occurrence only, and appears at most once.
    std::string error;  // OUT and PKG stand for the paths
  };
  // For the missing archive, prepare does nothing, so pkg stays absent after the reset below.
  const std::vector<Case> cases = {
      {"missing archive", [&] {}, "error opening zip file: open PKG: no such file or directory"},
      {"not an archive", [&] { PutFile(pkg, std::string(100, 'x')); }, "error opening zip file: not a zip archive"},
      {"parent is a file",
       [&] {
         PutFile(out + "/a", "file");
         CraftZip(pkg, {{"a/b.txt", "b"}});
       },
       "error creating parent directory: mkdir OUT/a: not a directory"},
      {"file over a folder",
       [&] {
         std::filesystem::create_directories(out + "/d");
         CraftZip(pkg, {{"d", "b"}});
       },
       "error creating file from zip: open OUT/d: is a directory"},
      {"folder over a file",
       [&] {
         PutFile(out + "/f", "file");
         CraftZip(pkg, {{"f/", ""}});
       },
       "error creating directory from zip: mkdir OUT/f: file exists"},
      {"unsupported method",
       [&] {
         CraftedEntry e{"b.bz2", TextBytes(1000)};
         // The message carries the number of the entry's compression method.
         e.method = ZIP_CM_BZIP2;
         CraftZip(pkg, {e});
       },
       "error opening file inside zip: unsupported compression method 12"},
      {"unknown encryption",
       [&] {
         CraftZip(pkg, {{"strong.bin", TextBytes(1000)}});
         // Offset 6 of the local header and 8 of the central one hold the general purpose flags;
         // 0x41 sets the encrypted and strong-encryption bits, and the message gives the number
         // libzip reports for a method it cannot name.
         std::string bytes = GetFile(pkg);
         // Encrypted, with "strong encryption": a method libzip cannot name.
         PutLe16(bytes, 6, Le16(bytes, 6) | 0x41);
         size_t central = FirstCentralHeader(bytes);
         PutLe16(bytes, central + 8, Le16(bytes, central + 8) | 0x41);
         PutFile(pkg, bytes);
       },
       "error opening file inside zip: unsupported encryption method 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty out and no archive.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::filesystem::remove(pkg);
    c.prepare();

    auto st = ExtractArchive(pkg, out, kPassword);

    ASSERT_FALSE(st);
    std::string want = c.error;
    for (auto [key, value] : {std::pair{std::string("OUT"), out}, std::pair{std::string("PKG"), pkg}}) {
      if (auto at = want.find(key); at != std::string::npos) want.replace(at, key.size(), value);
    }
    EXPECT_EQ(st.error().message, want);
  }
}

// Stored, the extracting thread writes; deflated, the second thread does.
TEST_F(ExtractTest, WriteFailureGivesTheSystemReason) {
  // 1 MiB of text and 2 MiB of random bytes, 3 MiB in all, above the 1 MiB limit set below.
  PutFile(src + "/big.bin", TextBytes(1 << 20) + RandomBytes(2 << 20, 3));
  for (const char* level : {"-mx0", "-mx5"}) {
    SCOPED_TRACE(level);
    std::filesystem::remove(pkg);
    Sh("cd " + quote(src) + " && 7z a -tzip -mem=AES256 " + level + " -p" + quote(kPassword) + " " + quote(pkg) +
       " big.bin >/dev/null");
    // -mx0 must give a stored entry and -mx5 a deflated one, so the write on each thread is
    // reached.
    ASSERT_EQ(ListEntries(pkg).at(0).method, level == std::string("-mx0") ? ZIP_CM_STORE : ZIP_CM_DEFLATE);

    Status st = Ok();
    {
      // Limits file size for this scope only; writing past 1 MiB fails with the system's reason.
      FileSizeLimit limit(1 << 20);
      st = ExtractArchive(pkg, out, kPassword);
    }

    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "error copying file from zip: write " + out + "/big.bin: file too large");
  }
}

// ---- large entries, decoded over two threads ----

// A package like a release image: a tar stream of system files (deflated), pseudo-text
// and incompressible data, large enough that entries are authenticated on the second
// thread and inflated over many blocks. The tree is the one `7z x` unpacks, byte for byte.
TEST_F(ExtractTest, DeflatedPackageUnpacksAsSevenZipDoes) {
  std::filesystem::create_directories(src + "/images");
  // A tar of header folders provides realistic, compressible system files.
  Sh("tar -cf " + quote(src + "/images/system.tar") + " -C /usr/include openssl isa-l zlib.h zip.h");
  std::string words;
  // Word numbers below 5000 in scattered order until 5 MiB, so the text deflates without being
  // trivially repetitive.
  for (uint32_t i = 0; words.size() < (5 << 20); ++i) words += "word" + std::to_string((i * 2654435761u) % 5000) + ' ';
  PutFile(src + "/client/words.txt", words);
  PutFile(src + "/images/layer.bin", RandomBytes(3 << 20, 21));
  PutFile(src + "/config/small.conf", TextBytes(700));
  // Fastest and strongest compression give two different valid deflate streams.
  for (const char* level : {"-mx1", "-mx9"}) {
    SCOPED_TRACE(level);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::filesystem::remove(pkg);
    const std::string seven = scratch.path() + "/7z-out";
    std::filesystem::remove_all(seven);
    Sh("cd " + quote(src) + " && 7z a -tzip -mem=AES256 " + level + " -p" + quote(kPassword) + " " + quote(pkg) +
       " . >/dev/null");
    std::set<zip_uint16_t> methods;
    for (const auto& e : ListEntries(pkg)) methods.insert(e.method);
    // At least one entry must be deflated, or the inflating path would go untested.
    ASSERT_TRUE(methods.count(ZIP_CM_DEFLATE));

    Status st = ExtractArchive(pkg, out, kPassword);
    ASSERT_TRUE(st) << st.error().message;

    Sh("7z x -p" + quote(kPassword) + " -o" + quote(seven) + " " + quote(pkg) + " >/dev/null");
    // diff -r succeeds only for identical trees, and only then does echo print "same".
    EXPECT_EQ(Sh("diff -r " + quote(out) + " " + quote(seven) + " && echo same"), "same\n");
    EXPECT_TRUE(GetFile(out + "/client/words.txt") == words);
  }
}

// A downloaded package is used up as it is unpacked: the stored bytes of its large
// entries are given back to the file system once read, and the tree is still the
// one `7z x` unpacks. The ordinary extraction leaves the archive as it was.
TEST_F(ExtractTest, ConsumingExtractionGivesBackTheStoredBytes) {
  // A 24 MiB random entry, whose stored bytes the consuming extraction should give back.
  const size_t image = 24 << 20;
  PutFile(src + "/images/image.tar", RandomBytes(image, 5));
  PutFile(src + "/client/words.txt", TextBytes(6 << 20));
  PutFile(src + "/config/small.conf", TextBytes(700));
  Sh("cd " + quote(src) + " && 7z a -tzip -mem=AES256 -mx1 -p" + quote(kPassword) + " " + quote(pkg) + " . >/dev/null");
  const std::string seven = scratch.path() + "/7z-out";
  Sh("7z x -p" + quote(kPassword) + " -o" + quote(seven) + " " + quote(pkg) + " >/dev/null");
  // Bytes the file system holds for pkg: st_blocks counts 512-byte units, so punched holes lower
  // it while the length stays.
  auto allocated = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(pkg.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
  };
  const std::string before = GetFile(pkg);
  const uint64_t allocatedBefore = allocated();
  ASSERT_GE(allocatedBefore, image);

  ASSERT_TRUE(ExtractArchive(pkg, out, kPassword));
  // The ordinary extraction must leave every archive byte as it was.
  EXPECT_TRUE(GetFile(pkg) == before);

  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  // Opened for reading and writing, which ExtractConsumingPackage needs to punch holes.
  UniqueFd fd(::open(pkg.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  Status st = ExtractConsumingPackage(fd.get(), pkg, out, kPassword);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(Sh("diff -r " + quote(out) + " " + quote(seven) + " && echo same"), "same\n");
  // Holes keep the length; only allocation shrinks. With about 24 MiB given back, allocation must
  // fall below the start less the image, with 1 MiB allowed for the kept ends and the small
  // entries.
  EXPECT_EQ(std::filesystem::file_size(pkg), before.size());
  // The image was given back but for its ends (alignment, and room for the fields of
  // its neighbours); the small entries were kept.
  EXPECT_LT(allocated(), allocatedBefore - image + (1 << 20));
}

// An interrupt while a large entry is being decrypted on one thread and authenticated
// on the other ends the extraction within that entry, with both threads stopped.
TEST_F(ExtractTest, InterruptInsideALargeEntryStopsIt) {
  // 96 MiB stored by -mx0, so the entry takes long enough to interrupt midway.
  const size_t size = 96 << 20;
  PutFile(src + "/images/huge.bin", RandomBytes(size, 9));
  Sh("cd " + quote(src) + " && 7z a -tzip -mem=AES256 -mx0 -p" + quote(kPassword) + " " + quote(pkg) + " . >/dev/null");
  const std::string target = out + "/images/huge.bin";

  Status st = Ok();
  {
    // While this scope lives, the SIGINT below ends the extraction with an interruption error
    // instead of the process.
    InterruptScope scope;
    std::atomic<bool> done{false};
    // Polls every 200 µs, at most 20000 times; done stops it early if extraction ends first.
    std::thread interrupter([&] {
      // As soon as the entry has started to arrive, SIGINT to the process.
      for (int i = 0; i < 20000 && !done; ++i) {
        std::error_code ec;
        // The error_code overload keeps a not yet created file from throwing.
        if (std::filesystem::file_size(target, ec) > 0 && !ec) {
          ::kill(::getpid(), SIGINT);
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    st = ExtractArchive(pkg, out, kPassword);
    // Set before join so the poller stops even if it never saw the file grow.
    done = true;
    interrupter.join();
  }
  { InterruptScope next; }  // a new outermost scope clears the flag for the tests that follow

  ASSERT_FALSE(st);
  EXPECT_TRUE(IsInterruption(st.error())) << st.error().message;
  // The file is shorter than the full entry, so the stop came within it.
  EXPECT_LT(std::filesystem::file_size(target), size);
}

}  // namespace
}  // namespace vexlo::release
