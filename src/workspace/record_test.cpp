/*
 * Checks the record's exact bytes on disk, byte-for-byte round trips, file modes, lenient reading,
 * and the error messages for wrong types, broken text and a missing file. kSampleBytes is the
 * expected encoding of sampleConfig.
 */
#include "workspace/record.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace vexlo::workspace {
namespace {

using testing::GetFile;
using testing::ModeOf;
using testing::PutFile;
using testing::ScopedUmask;
using testing::ScratchDir;

Config sampleConfig() {
  Config c;
  // The values are in field order ssl, lets_encrypt, minio, postgres, metrics, as kSampleBytes
  // shows.
  c.composeConfig = ComposeConfig{true, false, true, false, true};
  // The changelog carries <, &, a quote and a newline, so the expected bytes pin down how each is
  // escaped.
  c.versionInfo = VersionInfo{"2.1.0", "1.11.0", "2.1.0", "2.0.3", "Fixes <b>login</b> & \"sync\"\nmore", "AB12cd"};
  return c;
}

constexpr const char* kSampleBytes =
    R"({"compose_config":{"ssl":true,"lets_encrypt":false,"minio":true,"postgres":false,"metrics":true},)"
    R"("version_info":{"pgk":"2.1.0","client":"1.11.0","backend":"2.1.0","config":"2.0.3",)"
    R"("changelog":"Fixes \u003cb\u003elogin\u003c/b\u003e \u0026 \"sync\"\nmore","hash":"AB12cd"}})";

TEST(RecordTest, WritesCompactBytesInFieldOrderWithoutNewline) {
  ScratchDir dir;
  // Umask 022 keeps 0644 whole, so the new file's mode can be compared exactly.
  ScopedUmask mask(022);
  ASSERT_TRUE(CreateConfigFile(dir.path(), sampleConfig()));
  EXPECT_EQ(GetFile(dir / "config.json"), kSampleBytes);
  EXPECT_EQ(ModeOf(dir / "config.json"), 0644);
}

TEST(RecordTest, ReadingAndWritingBackKeepsTheBytes) {
  const std::string emptyParts = R"({"compose_config":null,"version_info":null})";
  // Both a full record and one whose parts are null must come back byte for byte.
  for (const std::string& bytes : {std::string(kSampleBytes), emptyParts}) {
    ScratchDir dir;
    PutFile(dir / "config.json", bytes);
    auto config = GetConfigFromFile(dir.path());
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_TRUE(CreateConfigFile(dir.path(), *config));
    EXPECT_EQ(GetFile(dir / "config.json"), bytes);
  }
}

TEST(RecordTest, ExistingFileKeepsItsPermission) {
  ScratchDir dir;
  PutFile(dir / "config.json", "{}");
  // 0600 differs from the 0644 a new file gets, so the check can tell a kept mode from a reset
  // one.
  ASSERT_EQ(::chmod((dir / "config.json").c_str(), 0600), 0);
  ASSERT_TRUE(CreateConfigFile(dir.path(), sampleConfig()));
  EXPECT_EQ(ModeOf(dir / "config.json"), 0600);
  EXPECT_EQ(GetFile(dir / "config.json"), kSampleBytes);
}

TEST(RecordTest, ReadsLeniently) {
  // Keys in other letter case, unknown keys at every level, a missing
  // version_info and a missing field.
  auto config = DecodeConfig(R"({"extra":[1,2],"Compose_Config":{"SSL":true,"minio":true,"x":{}},"ignored":null})");
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->composeConfig.has_value());
  // Only ssl and minio were given; lets_encrypt, postgres and metrics come out false.
  EXPECT_EQ(*config->composeConfig, (ComposeConfig{true, false, true, false, false}));
  EXPECT_FALSE(config->versionInfo.has_value());
  // Re-encoding writes every field and null for the absent version_info, and the unknown keys are
  // gone.
  EXPECT_EQ(EncodeConfig(*config),
            R"({"compose_config":{"ssl":true,"lets_encrypt":false,"minio":true,"postgres":false,"metrics":false},)"
            R"("version_info":null})");

  // The exact key wins over a case variant.
  auto both = DecodeConfig(R"({"version_info":{"PGK":"9.9.9","pgk":"1.0.0","Hash":null}})");
  ASSERT_TRUE(both) << both.error().message;
  ASSERT_TRUE(both->versionInfo.has_value());
  // The exactly spelled pgk wins over PGK even though PGK comes first, and a null Hash reads as an
  // empty string.
  EXPECT_EQ(both->versionInfo->PackageVersion, "1.0.0");
  EXPECT_EQ(both->versionInfo->Hash, "");
}

TEST(RecordTest, RejectsWrongTypesAndBrokenText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"compose_config":{"ssl":1}})", "invalid JSON: \"ssl\" must be true or false"},
      {R"({"compose_config":{"metrics":"true"}})", "invalid JSON: \"metrics\" must be true or false"},
      {R"({"compose_config":[]})", "invalid JSON: \"compose_config\" must be an object"},
      {R"({"version_info":{"pgk":2.1}})", "invalid JSON: \"pgk\" must be a string"},
      {R"({"version_info":{"HASH":{}}})", "invalid JSON: \"hash\" must be a string"},
      {R"({"version_info":"2.1.0"})", "invalid JSON: \"version_info\" must be an object"},
      {R"([])", "invalid JSON: the deployment record must be an object"},
  };
  // Messages name the field in lower case, so "HASH" is reported as "hash".
  for (const auto& c : cases) {
    auto config = DecodeConfig(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message, c.error) << c.text;
  }
  auto broken = DecodeConfig(R"({"compose_config":)");
  ASSERT_FALSE(broken);
  // rfind with position 0 tests only the prefix, because the rest of the message comes from the
  // parser.
  EXPECT_EQ(broken.error().message.rfind("invalid JSON: parse error at line 1", 0), 0u) << broken.error().message;
}

TEST(RecordTest, MissingFileGivesTheFileSystemError) {
  ScratchDir dir;
  auto config = GetConfigFromFile(dir.path());
  ASSERT_FALSE(config);
  // The message is the file system's error for opening config.json, not a decoding error.
  EXPECT_EQ(config.error().message, "open " + (dir / "config.json") + ": no such file or directory");
}

}  // namespace
}  // namespace vexlo::workspace
