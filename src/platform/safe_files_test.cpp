#include "platform/safe_files.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/scratch_dir.hpp"

namespace vexlo {
namespace {

using testing::GetFile;
using testing::ModeOf;
using testing::PutFile;
using testing::ScopedUmask;
using testing::ScratchDir;

// Any temporary name left below root.
std::string leftoverTemp(const std::string& root) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) return e.path().string();
  }
  return "";
}

// Files are put in place in batches: a folder of several batches arrives whole, an
// existing file keeps its mode, and nothing is left under a temporary name.
TEST(CopyTreeTest, CopiesFoldersOfManyFilesWhole) {
  ScratchDir dir;
  ScopedUmask mask{022};
  const std::string src = dir / "src", dst = dir / "dst";
  for (int i = 0; i < 150; ++i) PutFile(src + "/app/file-" + std::to_string(i), "content " + std::to_string(i));
  PutFile(src + "/app/sub/inner", "inner");
  PutFile(dst + "/app/file-7", "old");
  ::chmod((dst + "/app/file-7").c_str(), 0600);

  auto from = OpenDir(src);
  auto to = OpenDir(dst);
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(CopyTreeInto(*from, *to, {}));

  for (int i = 0; i < 150; ++i)
    EXPECT_EQ(GetFile(dst + "/app/file-" + std::to_string(i)), "content " + std::to_string(i));
  EXPECT_EQ(GetFile(dst + "/app/sub/inner"), "inner");
  EXPECT_EQ(ModeOf(dst + "/app/file-7"), 0600);
  EXPECT_EQ(ModeOf(dst + "/app/file-8"), 0644);
  EXPECT_EQ(leftoverTemp(dst), "");
}

// A failure part-way leaves no temporary file behind; the batches before it are in place.
TEST(CopyTreeTest, FailureLeavesNoTemporaryFiles) {
  ScratchDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  for (int i = 0; i < 100; ++i) PutFile(src + "/file-" + std::to_string(100 + i), "x");
  std::filesystem::create_directories(dst + "/file-180");  // a folder where a file goes

  auto from = OpenDir(src);
  auto to = OpenDir(dst);
  ASSERT_TRUE(from && to);
  Status st = CopyTreeInto(*from, *to, {});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("file-180"), std::string::npos) << st.error().message;
  EXPECT_EQ(leftoverTemp(dst), "");
  EXPECT_EQ(GetFile(dst + "/file-100"), "x");  // in the first batch, committed before the failure
}

// Where the moved tree's files end up on the same file system as their source, on
// another one (a tmpfs: copied), and behind a bind mount of the same file system (the
// rename refuses: copied file by file).
enum class Where { SameFileSystem, OtherFileSystem, BindMount };

class MoveTreeTest : public ::testing::TestWithParam<Where> {};

// What a move gives is what a copy gives: files of several batches, modes as a copy
// sets them (an existing file's kept, a new one's from the umask, not the source's),
// and no temporary name left; the source's files are gone only where they were renamed.
TEST_P(MoveTreeTest, GivesWhatACopyGives) {
  ScratchDir dir;
  ScopedUmask mask{022};
  const std::string src = dir / "src", dst = dir / "dst";
  std::filesystem::create_directories(dst);
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  if (GetParam() != Where::SameFileSystem) {
    const int made = GetParam() == Where::OtherFileSystem
                         ? ::mount("tmpfs", dst.c_str(), "tmpfs", 0, "size=4m")
                         : ::mount(dst.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr);
    if (made != 0) GTEST_SKIP() << "cannot mount here (needs root): " << std::strerror(errno);
    unmount.path = dst;
  }
  for (int i = 0; i < 150; ++i) PutFile(src + "/app/file-" + std::to_string(i), "content " + std::to_string(i));
  PutFile(src + "/app/sub/inner", "inner");
  ::chmod((src + "/app/file-8").c_str(), 0755);
  PutFile(dst + "/app/file-7", "old");
  ::chmod((dst + "/app/file-7").c_str(), 0600);

  {
    auto from = OpenDir(src);
    auto to = OpenDir(dst);
    ASSERT_TRUE(from && to);
    Status st = MoveTreeInto(*from, *to);
    ASSERT_TRUE(st) << st.error().message;
  }

  for (int i = 0; i < 150; ++i)
    EXPECT_EQ(GetFile(dst + "/app/file-" + std::to_string(i)), "content " + std::to_string(i));
  EXPECT_EQ(GetFile(dst + "/app/sub/inner"), "inner");
  EXPECT_EQ(ModeOf(dst + "/app/file-7"), 0600);
  EXPECT_EQ(ModeOf(dst + "/app/file-8"), 0644);
  EXPECT_EQ(leftoverTemp(dst), "");
  EXPECT_EQ(std::filesystem::exists(src + "/app/file-9"), GetParam() != Where::SameFileSystem);
  EXPECT_EQ(std::filesystem::exists(src + "/app/sub/inner"), GetParam() != Where::SameFileSystem);
}

INSTANTIATE_TEST_SUITE_P(Places, MoveTreeTest,
                         ::testing::Values(Where::SameFileSystem, Where::OtherFileSystem, Where::BindMount));

// A failure part-way leaves the files of the unfinished batch where they were, and no
// temporary file in either folder.
TEST(MoveTreeFailureTest, LeavesTheUnfinishedBatchInItsSource) {
  ScratchDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  for (int i = 0; i < 100; ++i) PutFile(src + "/file-" + std::to_string(100 + i), "x");
  std::filesystem::create_directories(dst + "/file-180");  // a folder where a file goes

  auto from = OpenDir(src);
  auto to = OpenDir(dst);
  ASSERT_TRUE(from && to);
  Status st = MoveTreeInto(*from, *to);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("file-180"), std::string::npos) << st.error().message;
  EXPECT_EQ(GetFile(dst + "/file-100"), "x");  // in the first batch, committed before the failure
  EXPECT_FALSE(std::filesystem::exists(src + "/file-100"));
  EXPECT_EQ(GetFile(src + "/file-170"), "x");  // in the unfinished batch
  EXPECT_FALSE(std::filesystem::exists(dst + "/file-170"));
  EXPECT_EQ(leftoverTemp(dst), "");
  EXPECT_EQ(leftoverTemp(src), "");
}

}  // namespace
}  // namespace vexlo
