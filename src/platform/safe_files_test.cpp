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

// How a tree arrives: copied, or moved out of its source.
enum class Transfer { Copy, Move };

Status transfer(Transfer how, const DirHandle& from, const DirHandle& to) {
  return how == Transfer::Copy ? CopyTreeInto(from, to, {}) : MoveTreeInto(from, to);
}

// Where the destination is: on the source's file system, on another one (a tmpfs: a
// move copies), or behind a bind mount of the same file system (the rename refuses: a
// move copies file by file).
enum class Where { SameFileSystem, OtherFileSystem, BindMount };

struct TreeCase {
  const char* name;
  Transfer how;
  Where where;
};

class TreeTransferTest : public ::testing::TestWithParam<TreeCase> {};

// Files are put in place in batches: a folder of several batches arrives whole, an
// existing file keeps its mode, a new one gets its mode from the umask (not from its
// source), and nothing is left under a temporary name. A move takes the files out of
// their source only where it renames them.
TEST_P(TreeTransferTest, FoldersOfManyFilesArriveWhole) {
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
  if (GetParam().where != Where::SameFileSystem) {
    const int made = GetParam().where == Where::OtherFileSystem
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
    Status st = transfer(GetParam().how, *from, *to);
    ASSERT_TRUE(st) << st.error().message;
  }

  for (int i = 0; i < 150; ++i)
    EXPECT_EQ(GetFile(dst + "/app/file-" + std::to_string(i)), "content " + std::to_string(i));
  EXPECT_EQ(GetFile(dst + "/app/sub/inner"), "inner");
  EXPECT_EQ(ModeOf(dst + "/app/file-7"), 0600);
  EXPECT_EQ(ModeOf(dst + "/app/file-8"), 0644);
  EXPECT_EQ(leftoverTemp(dst), "");
  const bool renamed = GetParam().how == Transfer::Move && GetParam().where == Where::SameFileSystem;
  EXPECT_EQ(std::filesystem::exists(src + "/app/file-9"), !renamed);
  EXPECT_EQ(std::filesystem::exists(src + "/app/sub/inner"), !renamed);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeTransferTest,
                         ::testing::Values(TreeCase{"Copy", Transfer::Copy, Where::SameFileSystem},
                                           TreeCase{"Move", Transfer::Move, Where::SameFileSystem},
                                           TreeCase{"MoveToAnotherFileSystem", Transfer::Move, Where::OtherFileSystem},
                                           TreeCase{"MoveThroughABindMount", Transfer::Move, Where::BindMount}),
                         [](const auto& info) { return std::string(info.param.name); });

class TreeFailureTest : public ::testing::TestWithParam<Transfer> {};

// A failure part-way leaves no temporary file in either folder; the batches before it
// are in place, and the files of the unfinished batch are still in their source.
TEST_P(TreeFailureTest, LeavesNoTemporaryFiles) {
  ScratchDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  for (int i = 0; i < 100; ++i) PutFile(src + "/file-" + std::to_string(100 + i), "x");
  std::filesystem::create_directories(dst + "/file-180");  // a folder where a file goes

  auto from = OpenDir(src);
  auto to = OpenDir(dst);
  ASSERT_TRUE(from && to);
  Status st = transfer(GetParam(), *from, *to);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("file-180"), std::string::npos) << st.error().message;
  EXPECT_EQ(GetFile(dst + "/file-100"), "x");  // in the first batch, committed before the failure
  EXPECT_EQ(std::filesystem::exists(src + "/file-100"), GetParam() == Transfer::Copy);
  EXPECT_EQ(GetFile(src + "/file-170"), "x");  // in the unfinished batch
  EXPECT_FALSE(std::filesystem::exists(dst + "/file-170"));
  EXPECT_EQ(leftoverTemp(dst), "");
  EXPECT_EQ(leftoverTemp(src), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeFailureTest, ::testing::Values(Transfer::Copy, Transfer::Move),
                         [](const auto& info) { return info.param == Transfer::Copy ? "Copy" : "Move"; });

}  // namespace
}  // namespace vexlo
