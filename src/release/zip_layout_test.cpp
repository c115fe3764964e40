/*
 * Tests the two halves of the ZIP layout reading. PrivateSpan is run over a table of layouts, each
 * with the aligned bounds it must give. ReadArchiveDirectory is checked against libzip, entry by
 * entry, on archives that the 7z and zip command-line tools pack from a small tree, so those tools
 * must be installed. It is then run on copies of one AES archive, each with a few bytes changed,
 * and every copy except the unchanged one must make the reading give up.
 */
#include "release/zip_layout.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_packages.hpp"

namespace vexlo::release {
namespace {

// The alignment unit passed as `align` in every span case, so expected bounds are whole multiples
// of 64 KiB.
constexpr uint64_t kK = 64 * 1024;
// The most another entry's local header, name, extra field and data descriptor take.
constexpr uint64_t kFields = 30 + 2 * 0xffff + 24;

struct SpanCase {
  const char* name;
  std::vector<EntryLayout> all;  // entry 0 is the one asking
  uint64_t from, to;
  uint64_t wantFrom, wantTo;  // equal: empty
};

// Worked case "an earlier entry that may reach in": entry 1 starts at 0 with 10*kK stored bytes,
// so it may reach 10*kK + 131124. The start rounds up to 13*kK. In "entries on both sides", the
// entry at 5 reaches 327737, which rounds up to 6*kK, and the header at 90*kK ends the span there.
TEST(PrivateSpanTest, KeepsOutEveryByteAnotherEntryMayReach) {
  const uint64_t big = 100 * kK;
  // In "an earlier entry that ends before", the entry reaches exactly 20*kK. The start therefore
  // only rounds 20*kK+100 up to 21*kK.
  const std::vector<SpanCase> cases = {
      {"alone: aligned inward", {{0, big}}, 100, big - 10, kK, big - kK},
      {"already aligned", {{0, big}}, kK, 3 * kK, kK, 3 * kK},
      {"less than one aligned unit", {{0, big}}, kK + 1, 2 * kK - 1, 0, 0},
      {"next entry right after the data", {{0, big}, {big, 10}}, 100, big - 10, kK, big - kK},
      {"an entry whose header lies inside: the span ends before it",
       {{0, big}, {50 * kK + 7, 10}},
       100,
       big - 10,
       kK,
       50 * kK},
      {"an earlier entry that may reach in: the span starts after it",
       {{10 * kK, big}, {0, 10 * kK}},
       10 * kK + 100,
       10 * kK + big - 10,
       (10 * kK + kFields + kK - 1) / kK * kK,
       10 * kK + big - kK},
      {"an earlier entry that ends before",
       {{20 * kK, big}, {0, 20 * kK - kFields}},
       20 * kK + 100,
       20 * kK + big - 10,
       21 * kK,
       20 * kK + big - kK},
      {"entries on both sides and inside",
       {{0, big}, {5, 3 * kK}, {90 * kK, kK}, {95 * kK, kK}},
       100,
       big - 10,
       (5 + kFields + 3 * kK + kK - 1) / kK * kK,
       90 * kK},
      {"an entry covering the whole span", {{kK, big}, {0, 2 * big}}, kK, kK + big, 0, 0},
      {"an earlier entry of a size that cannot be added",
       {{kK, big}, {0, std::numeric_limits<uint64_t>::max()}},
       kK,
       kK + big,
       0,
       0},
      {"a range at the end of the offsets",
       {{0, big}},
       std::numeric_limits<uint64_t>::max() - 10,
       std::numeric_limits<uint64_t>::max(),
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Self is always index 0, the entry whose stored bytes the span is taken from.
    auto [from, to] = PrivateSpan(c.all, 0, c.from, c.to, kK);
    // An empty result is not pinned to particular numbers, so only first >= second is checked.
    if (c.wantFrom >= c.wantTo) {
      EXPECT_GE(from, to);
    } else {
      EXPECT_EQ(from, c.wantFrom);
      EXPECT_EQ(to, c.wantTo);
    }
  }
}

// ---- the archive's directory, read as libzip reads it ----

using namespace vexlo::release::testing;

// A file that cannot be opened throws rather than giving nullopt. That way a missing file is never
// taken for the directory reading refusing the archive.
std::optional<ArchiveDirectory> readDirectory(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + path);
  return ReadArchiveDirectory(fd.get());
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& data) {
  // Truncates, so each changed copy fully replaces the previous bytes under the same path.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A small tree with a folder, text that deflates, random bytes that stay stored, and
// an empty file, for the tools to pack.
std::string makeTree(const vexlo::testing::ScratchDir& dir) {
  const std::string tree = dir / "tree";
  PutFileWithMode(tree + "/config/app.yml", TextBytes(20000), 0644);
  // The two modes 0600 and 0755 differ from 0644, so the external attributes compared with libzip
  // are not all alike.
  PutFileWithMode(tree + "/images/image.bin", RandomBytes(70000, 3), 0600);
  PutFileWithMode(tree + "/bin/run.sh", "#!/bin/sh\n", 0755);
  PutFileWithMode(tree + "/empty", "", 0644);
  return tree;
}

// Every entry of archives made by the real tools, as libzip gives it: name, sizes, CRC,
// host system and attributes, and for WinZip AES the strength and the real method.
TEST(ArchiveDirectoryTest, AgreesWithLibzip) {
  // -mem=AES256/AES128 gives WinZip AES entries (method 99), and -mx0 keeps their data stored. zip
  // -P gives traditional PKWARE encryption.
  const std::vector<std::pair<const char*, const char*>> tools = {
      {"7z, AES-256", "7z a -tzip -mem=AES256 -pSecret1 PKG . >/dev/null"},
      {"7z, AES-128, stored", "7z a -tzip -mem=AES128 -mx0 -pSecret1 PKG . >/dev/null"},
      {"zip, no encryption", "zip -qr PKG ."},
      {"zip, traditional encryption", "zip -qr -P Secret1 PKG ."},
  };
  for (const auto& [label, command] : tools) {
    SCOPED_TRACE(label);
    vexlo::testing::ScratchDir dir;
    const std::string tree = makeTree(dir), pkg = dir / "pkg.zip";
    std::string cmd = command;
    // Only the first "PKG" is replaced by the archive path. Each command holds exactly one.
    cmd.replace(cmd.find("PKG"), 3, pkg);
    // Packing "." from inside the tree keeps the stored names relative, such as "config/app.yml".
    Sh("cd '" + tree + "' && " + cmd);

    auto read = readDirectory(pkg);
    ASSERT_TRUE(read);
    int err = 0;
    zip_t* za = zip_open(pkg.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    // Equal counts, together with the shared order, let index i name the same entry on both sides.
    ASSERT_EQ(read->entries.size(), static_cast<size_t>(zip_get_num_entries(za, 0)));
    ASSERT_EQ(read->layouts.size(), read->entries.size());
    for (size_t i = 0; i < read->entries.size(); ++i) {
      const CentralEntry& e = read->entries[i];
      zip_stat_t st;
      zip_uint8_t opsys = 0;
      zip_uint32_t attr = 0;
      // ZIP_FL_ENC_RAW gives the name as stored, with no conversion, so it compares with the raw
      // bytes in names.
      ASSERT_EQ(zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st), 0);
      ASSERT_EQ(zip_file_get_external_attributes(za, i, 0, &opsys, &attr), 0);
      SCOPED_TRACE(st.name);
      EXPECT_EQ(read->names.substr(e.nameOffset, e.nameLength), st.name);
      EXPECT_EQ(e.size, st.size);
      EXPECT_EQ(read->layouts[i].compSize, st.comp_size);
      EXPECT_EQ(e.crc, st.crc);
      EXPECT_EQ(e.versionMadeBy >> 8, opsys);
      EXPECT_EQ(e.externalAttributes, attr);
      if (e.aesStrength != 0) {
        // libzip's AES methods are consecutive, so strength 1, 2 and 3 map to AES-128, 192 and
        // 256. For such entries libzip reports the real compression method in comp_method.
        EXPECT_EQ(ZIP_EM_AES_128 + e.aesStrength - 1, st.encryption_method);
        EXPECT_EQ(e.aesMethod, st.comp_method);
      } else {
        // Entries without an AES field are either unencrypted or use traditional encryption, and
        // their method is the one in the central header.
        EXPECT_TRUE(st.encryption_method == ZIP_EM_NONE || st.encryption_method == ZIP_EM_TRAD_PKWARE);
        EXPECT_EQ(e.method, st.comp_method);
      }
    }
    // zip_discard closes the read-only archive without writing anything.
    zip_discard(za);
  }
}

// What libzip would read otherwise, or refuse, is left to it: the archive's own
// reading gives up. The unchanged archive is read.
TEST(ArchiveDirectoryTest, LeavesToLibzipWhatItReadsOtherwise) {
  vexlo::testing::ScratchDir dir;
  const std::string tree = makeTree(dir), pkg = dir / "pkg.zip";
  Sh("cd '" + tree + "' && 7z a -tzip -mem=AES256 -pSecret1 '" + pkg + "' . >/dev/null");
  const std::string original = readAll(pkg);
  // The central header of the first WinZip AES entry (method 99; folders come first).
  size_t central = FirstCentralHeader(original);
  // Each central header has a 46-byte fixed part followed by a name, an extra field and a comment,
  // whose lengths sit at offsets 28, 30 and 32. The method sits at offset 10, and the loop stops
  // at the first method 99.
  while (Le16(original, central + 10) != 99) {
    central += 46 + Le16(original, central + 28) + Le16(original, central + 30) + Le16(original, central + 32);
  }
  const size_t extra = central + 46 + Le16(original, central + 28);
  const size_t extraLength = Le16(original, central + 30);
  // The last end-of-central-directory signature in the file is the real end record.
  const size_t end = original.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);

  const std::vector<std::pair<const char*, std::function<void(std::string&)>>> changes = {
      {"unchanged", [](std::string&) {}},
      {"several disks", [&](std::string& b) { PutLe16(b, end + 4, 1); }},
      {"an entry on another disk", [&](std::string& b) { PutLe16(b, central + 34, 1); }},
      {"a directory running into its end record",
       [&](std::string& b) { PutLe32(b, end + 12, static_cast<uint32_t>(end - central + 1)); }},
      {"an AES field of another vendor",
       [&](std::string& b) {
         auto aes = FindExtraField(b, extra, extraLength, 0x9901);
         ASSERT_TRUE(aes);
         // The field's data begins with a 2-byte version and a 2-byte vendor ID, so +3 is the
         // second vendor byte.
         b.at(*aes + 3) = 'X';
       }},
      {"an unknown AES strength",
       [&](std::string& b) {
         auto aes = FindExtraField(b, extra, extraLength, 0x9901);
         ASSERT_TRUE(aes);
         // +4 is the strength byte, whose known values are 1 to 3.
         b.at(*aes + 4) = 4;
       }},
      {"a Unicode path field",
       [&](std::string& b) {
         auto aes = FindExtraField(b, extra, extraLength, 0x9901);
         ASSERT_TRUE(aes);
         // The 4-byte field header sits just before the data, and its ID is rewritten to 0x7075.
         PutLe16(b, *aes - 4, 0x7075);
       }},
      {"a second end record, in the comment",
       [&](std::string& b) {
         const std::string record = b.substr(end, 22);
         // The comment length at offset 20 becomes 22, and a copy of the end record is appended as
         // that comment. This puts a second end signature in the file.
         PutLe16(b, end + 20, 22);
         b += record;
       }},
      {"a name marked UTF-8 that is not ASCII",
       [&](std::string& b) {
         // Bit 11 of the general purpose flags marks the name as UTF-8, and 0xff can never appear
         // in valid UTF-8.
         PutLe16(b, central + 8, static_cast<uint16_t>(Le16(b, central + 8) | 0x0800));
         b.at(central + 46) = static_cast<char>(0xff);
       }},
      {"an extra field running past its block",
       [&](std::string& b) { PutLe16(b, extra + 2, static_cast<uint16_t>(extraLength)); }},
  };
  for (const auto& [label, change] : changes) {
    SCOPED_TRACE(label);
    // Each change starts from the original bytes, so the changes never add up.
    std::string bytes = original;
    change(bytes);
    writeAll(pkg, bytes);
    EXPECT_EQ(readDirectory(pkg).has_value(), std::string(label) == "unchanged");
  }
}

}  // namespace
}  // namespace vexlo::release
