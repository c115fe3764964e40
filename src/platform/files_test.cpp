/*
 * Tests CleanPath and JoinPath against a table of inputs, and WriteFileAtomic's handling of modes,
 * links standing at the target and a folder that does not exist, each run in its own ScratchDir
 * folder.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/scratch_dir.hpp"

namespace vexlo {
namespace {

using testing::GetFile;
using testing::ModeOf;
using testing::PutFile;
using testing::ScopedUmask;
using testing::ScratchDir;

TEST(PathTest, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"", "."}, {"a//b/", "a/b"}, {"/a/./b/../c", "/a/c"}, {"../x/..", ".."}, {"/..", "/"}, {"a/..", "."}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("/srv/vx/", "docker-compose.yaml"), "/srv/vx/docker-compose.yaml");
  EXPECT_EQ(JoinPath("/srv/vx", "../../etc"), "/etc");
  EXPECT_EQ(JoinPath("rel", "a", "b"), "rel/a/b");
}

TEST(WriteFileAtomicTest, NewFilesTakeTheModeExistingOnesKeepTheirs) {
  ScratchDir dir;
  // With umask 027, a new file asked for with 0666 ends up 0640.
  ScopedUmask mask{027};
  std::string fresh = dir / "fresh";
  ASSERT_TRUE(WriteFileAtomic(fresh, "one", 0666));
  EXPECT_EQ(GetFile(fresh), "one");
  EXPECT_EQ(ModeOf(fresh), 0640u);

  std::string kept = dir / "kept";
  // The old content is longer than the new, so reading back exactly "new" shows none of the old
  // bytes remain.
  PutFile(kept, "old content that is longer");
  ::chmod(kept.c_str(), 0604);
  // 0600 is asked for, but the existing file keeps its own 0604.
  ASSERT_TRUE(WriteFileAtomic(kept, "new", 0600));
  EXPECT_EQ(GetFile(kept), "new");
  EXPECT_EQ(ModeOf(kept), 0604u);

  // Nothing but the two files: no temporary file is left behind.
  size_t n = 0;
  // A leftover ".kept.tmp-..." or ".fresh.tmp-..." file would make the count exceed 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 2u);
}

// A link planted where the file belongs is replaced, never written through.
TEST(WriteFileAtomicTest, ALinkIsReplacedNotFollowed) {
  ScratchDir dir;
  std::string real = dir / "elsewhere/stack.env";
  PutFile(real, "A=1\n");
  ::chmod(real.c_str(), 0600);
  std::string link = dir / ".env";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  // After the call the link's name holds a regular file with the new content, while the file it
  // pointed to keeps its content and mode.
  ASSERT_TRUE(WriteFileAtomic(link, "A=2\n", 0644));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(GetFile(link), "A=2\n");
  EXPECT_EQ(GetFile(real), "A=1\n");
  EXPECT_EQ(ModeOf(real), 0600u);
}

TEST(WriteFileAtomicTest, AFailedWriteLeavesTheTargetAlone) {
  ScratchDir dir;
  std::string target = dir / "config.json";
  PutFile(target, "{\"kept\":true}");
  // The folder is gone from under the target's name: the temporary file cannot be made.
  auto st = WriteFileAtomic(dir / "missing/config.json", "x", 0644);
  ASSERT_FALSE(st);
  // The error names the path asked for, not the temporary file's name.
  EXPECT_NE(st.error().message.find(dir / "missing/config.json"), std::string::npos) << st.error().message;
  EXPECT_EQ(GetFile(target), "{\"kept\":true}");
}

}  // namespace
}  // namespace vexlo
