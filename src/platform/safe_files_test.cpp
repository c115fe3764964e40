#include "platform/safe_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace vexlo
