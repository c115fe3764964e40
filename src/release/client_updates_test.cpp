/*
 * Tests for finding the client update directory from an install's .env, ordering versions, pruning
 * old update files and copying a release's client folder in. Each test builds its files in a fresh
 * ScratchDir and then checks the returned path or error text, or which files exist afterwards.
 * PruneTest supplies the update directory through the virtual updates(), so a subclass can move it
 * to a different path while keeping the same file setup.
 */
#include "release/client_updates.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scratch_dir.hpp"

namespace vexlo::release {
namespace {

using testing::Exists;
using testing::FixturePath;
using testing::GetFile;
using testing::PutFile;
using testing::ScratchDir;

TEST(ClientUpdateDirTest, FindsThePathInEnv) {
  struct Case {
    const char* name;
    std::string env;
    std::string want;  // relative to the scratch folder; "" when an error is expected
    // The expected error may contain "{dir}", which the loop replaces with the scratch folder's
    // path before comparing.
    std::string error;
  } cases[] = {
      {"relative", "A=1\nVX_UPDATES_DATA_PATH=./data/vx_backend/updates\n", "stack/data/vx_backend/updates", ""},
      {"crlf and no final newline", "A=1\r\nVX_UPDATES_DATA_PATH=./data/../data/vx_backend/updates\r",
       "stack/data/vx_backend/updates", ""},
      {"first line counts", "VX_UPDATES_DATA_PATH=\nVX_UPDATES_DATA_PATH=./data\n", "",
       "VX_UPDATES_DATA_PATH not found in .env file"},
      {"indented or exported lines do not count", "  VX_UPDATES_DATA_PATH=./data\nexport VX_UPDATES_DATA_PATH=./data\n",
       "", "VX_UPDATES_DATA_PATH not found in .env file"},
      {"line too long ends the reading", "X=" + std::string(70000, 'x') + "\nVX_UPDATES_DATA_PATH=./data\n", "",
       "VX_UPDATES_DATA_PATH not found in .env file"},
      {"spaces are kept", "VX_UPDATES_DATA_PATH=./data  \n", "", "update path does not exist: {dir}/stack/data  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    PutFile(dir / "stack/.env", c.env);
    // Creating the file x also creates stack/data/vx_backend/updates, since the path must exist.
    // The "spaces are kept" case fails only because "data  " with its trailing spaces does not
    // exist.
    PutFile(dir / "stack/data/vx_backend/updates/x", "");
    auto path = GetClientUpdateDir(dir / "stack");
    if (c.error.empty()) {
      ASSERT_TRUE(path) << path.error().message;
      // A relative value is joined to the install directory and cleaned, so
      // "./data/../data/vx_backend/updates" becomes <scratch>/stack/data/vx_backend/updates.
      EXPECT_EQ(*path, dir / c.want);
    } else {
      ASSERT_FALSE(path);
      std::string want = c.error;
      // Only the first "{dir}" is replaced; 5 is the length of that placeholder.
      if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.path());
      EXPECT_EQ(path.error().message, want);
    }
  }
}

TEST(ClientUpdateDirTest, AbsolutePathIsUsedAsWritten) {
  ScratchDir dir;
  PutFile(dir / "updates/x", "");
  // The absolute value has a doubled slash and a trailing slash, so the test can see whether it is
  // cleaned.
  PutFile(dir / "stack/.env", "VX_UPDATES_DATA_PATH=" + dir.path() + "//updates/\n");
  auto path = GetClientUpdateDir(dir / "stack");
  ASSERT_TRUE(path) << path.error().message;
  // It is not cleaned: the path comes back exactly as written in .env.
  EXPECT_EQ(*path, dir.path() + "//updates/");

  // An install directory without a .env fails at opening the file, and the open error is wrapped
  // in the message.
  auto missing = GetClientUpdateDir(dir / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "failed to open .env file: open " + (dir / "nowhere/.env") + ": no such file or directory");
}

// Components compare as numbers: 1.10.0 > 1.9.0 > 1.2.10 > 0.99.1. The two 1.9.0 files count once,
// nothing.nupkg has no version, and 0.99.1 is dropped as the fourth version.
TEST(SortVersionsTest, OrdersNumericallyAndKeepsThree) {
  EXPECT_EQ(sortVersions({"a/Vexlo-1.9.0-full.nupkg", "Vexlo-1.10.0-delta.nupkg", "Vexlo-1.9.0-delta.nupkg",
                          "Vexlo-0.99.1-full.nupkg", "Vexlo-1.2.10-full.nupkg", "nothing.nupkg"}),
            (std::vector<std::string>{"1.10.0", "1.9.0", "1.2.10"}));
  // The first N.N.N in each text counts: "Vexlo.2.0.0.1.dmg" gives 2.0.0 and "v1.0.0-2.0.0" gives
  // 1.0.0. A component with 20 digits still sorts highest.
  EXPECT_EQ(sortVersions({"Vexlo.2.0.0.1.dmg", "x99999999999999999999.0.0", "v1.0.0-2.0.0"}),
            (std::vector<std::string>{"99999999999999999999.0.0", "2.0.0", "1.0.0"}));
  // No input gives no versions.
  EXPECT_TRUE(sortVersions({}).empty());
}

class PruneTest : public ::testing::Test {
 protected:
  ScratchDir dir;

  void Put(const std::vector<std::string>& files) {
    // Each file's content is its own relative name, and subfolders such as sub/deeper are created
    // as needed.
    for (const auto& f : files) PutFile(updates() + "/" + f, f);
  }
  virtual std::string updates() const { return dir / "updates"; }
};

// The .nupkg versions are 1.0.0, 1.1.0, 1.2.0 and 2.0.0, so 1.0.0 goes, at any depth. The Vexlo
// .dmg versions are 1.0.0, 0.9.0, 0.8.0 and 0.7.0, so 0.7.0 goes. Upper-case extensions, RELEASES
// and .txt files are left alone. Vexlo.dmg without a version stays, but Vexlo-x-full.nupkg and
// Other.0.9.0.dmg are expected to be removed.
TEST_F(PruneTest, KeepsTheThreeHighestVersionsOfEachKind) {
  Put({"Vexlo-1.0.0-full.nupkg", "Vexlo-1.0.0-delta.nupkg", "Vexlo-1.1.0-full.nupkg", "Vexlo-1.1.0-delta.nupkg",
       "sub/Vexlo-1.2.0-full.nupkg", "sub/deeper/Vexlo-1.2.0-delta.nupkg", "Vexlo-2.0.0-full.nupkg",
       "Vexlo-x-full.nupkg", "Vexlo-1.1.0-full.NUPKG", "Vexlo.1.0.0.dmg", "Vexlo.1.0.0.DMG", "Vexlo.dmg",
       "Vexlo.0.9.0.dmg", "Vexlo.0.8.0.dmg", "Vexlo.0.7.0.dmg", "Other.0.9.0.dmg", "RELEASES", "notes-1.0.0.txt"});
  ASSERT_TRUE(cleanUpUpdatesDir(updates()));
  for (const char* kept :
       {"Vexlo-1.1.0-full.nupkg", "Vexlo-1.1.0-delta.nupkg", "sub/Vexlo-1.2.0-full.nupkg",
        "sub/deeper/Vexlo-1.2.0-delta.nupkg", "Vexlo-2.0.0-full.nupkg", "Vexlo-1.1.0-full.NUPKG", "Vexlo.1.0.0.dmg",
        "Vexlo.1.0.0.DMG", "Vexlo.dmg", "Vexlo.0.9.0.dmg", "Vexlo.0.8.0.dmg", "RELEASES", "notes-1.0.0.txt"}) {
    EXPECT_TRUE(Exists(updates() + "/" + kept)) << kept;
  }
  for (const char* gone : {"Vexlo-1.0.0-full.nupkg", "Vexlo-1.0.0-delta.nupkg", "Vexlo-x-full.nupkg", "Vexlo.0.7.0.dmg",
                           "Other.0.9.0.dmg"}) {
    EXPECT_FALSE(Exists(updates() + "/" + gone)) << gone;
  }
}

TEST_F(PruneTest, DoesNotFollowLinks) {
  Put({"Vexlo-3.0.0-full.nupkg", "Vexlo-2.0.0-full.nupkg", "Vexlo-1.5.0-full.nupkg"});
  PutFile(dir / "elsewhere/Vexlo-0.1.0-full.nupkg", "outside");
  // Through the link, elsewhere's 0.1.0 package would be the fourth version and be removed, so its
  // survival shows the link was not followed.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (updates() + "/linked").c_str()), 0);
  ASSERT_TRUE(cleanUpUpdatesDir(updates()));
  EXPECT_TRUE(Exists(dir / "elsewhere/Vexlo-0.1.0-full.nupkg"));

  // The directory itself given as a link: nothing below it is visited.
  PutFile(dir / "real/Vexlo-0.0.1-full.nupkg", "x");
  PutFile(dir / "real/Vexlo-9.0.0-full.nupkg", "x");
  PutFile(dir / "real/Vexlo-8.0.0-full.nupkg", "x");
  PutFile(dir / "real/Vexlo-7.0.0-full.nupkg", "x");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "alias").c_str()), 0);
  // The root itself is a link, so nothing is visited and 0.0.1, the fourth version, stays.
  ASSERT_TRUE(cleanUpUpdatesDir(dir / "alias"));
  EXPECT_TRUE(Exists(dir / "real/Vexlo-0.0.1-full.nupkg"));

  auto missing = cleanUpUpdatesDir(dir / "nowhere");
  ASSERT_FALSE(missing);
  // A missing root fails at lstat, with that error unwrapped.
  EXPECT_EQ(missing.error().message, "lstat " + (dir / "nowhere") + ": no such file or directory");
}

// An install directory named like a release must not decide what is pruned.
class PruneInReleaseNamedDirTest : public PruneTest {
 protected:
  // "stack-2.1.0" sits above the update directory; the versions kept must come only from files
  // below it.
  std::string updates() const override { return dir / "x/stack-2.1.0/data/vx_backend/updates"; }
};

TEST_F(PruneInReleaseNamedDirTest, LooksOnlyBelowTheUpdateDirectory) {
  // Of the four .nupkg versions (1.0.0 to 1.3.0) and the four .dmg versions (1.1.0 to 1.4.0), only
  // the lowest of each is removed.
  Put({"Vexlo-1.0.0-full.nupkg", "Vexlo-1.1.0-full.nupkg", "Vexlo-1.2.0-full.nupkg", "Vexlo-1.3.0-full.nupkg",
       "Vexlo.1.1.0.dmg", "Vexlo.1.2.0.dmg", "Vexlo.1.3.0.dmg", "Vexlo.1.4.0.dmg"});
  ASSERT_TRUE(cleanUpUpdatesDir(updates()));
  for (const char* kept : {"Vexlo-1.1.0-full.nupkg", "Vexlo-1.2.0-full.nupkg", "Vexlo-1.3.0-full.nupkg",
                           "Vexlo.1.2.0.dmg", "Vexlo.1.3.0.dmg", "Vexlo.1.4.0.dmg"}) {
    EXPECT_TRUE(Exists(updates() + "/" + kept)) << kept;
  }
  EXPECT_FALSE(Exists(updates() + "/Vexlo-1.0.0-full.nupkg"));
  EXPECT_FALSE(Exists(updates() + "/Vexlo.1.1.0.dmg"));
}

// A version in a folder's name says nothing about the files in it.
TEST_F(PruneTest, TakesTheVersionFromTheFilesOwnName) {
  // If the folder's 1.0.0 counted, all four files would share one version and all would stay.
  // Taken from the file names, 0.9.0 is the fourth version.
  Put({"channel-1.0.0/Vexlo-3.0.0-full.nupkg", "channel-1.0.0/Vexlo-2.0.0-full.nupkg",
       "channel-1.0.0/Vexlo-1.5.0-full.nupkg", "channel-1.0.0/Vexlo-0.9.0-full.nupkg"});
  ASSERT_TRUE(cleanUpUpdatesDir(updates()));
  for (const char* kept : {"Vexlo-3.0.0-full.nupkg", "Vexlo-2.0.0-full.nupkg", "Vexlo-1.5.0-full.nupkg"})
    EXPECT_TRUE(Exists(updates() + "/channel-1.0.0/" + kept)) << kept;
  EXPECT_FALSE(Exists(updates() + "/channel-1.0.0/Vexlo-0.9.0-full.nupkg"));
}

// A link where an incoming file or folder belongs is replaced, never written through;
// a release without a client folder is fine; a failed copy is reported.
TEST_F(PruneTest, CopyReplacesLinksAndReportsFailures) {
  ScratchDir tmp;
  PutFile(dir / "outside/x", "outside");
  ::mkdir((dir / "outside/d").c_str(), 0755);
  ::mkdir(updates().c_str(), 0755);
  // Both copy targets are links to places outside updates(). The copy must replace them, so
  // outside/x keeps its text and outside/d stays empty.
  ASSERT_EQ(::symlink((dir / "outside/x").c_str(), (updates() + "/Vexlo-1.0.0-full.nupkg").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/d").c_str(), (updates() + "/sub").c_str()), 0);
  PutFile(tmp / "client/Vexlo-1.0.0-full.nupkg", "new");
  PutFile(tmp / "client/sub/Vexlo-1.0.0-delta.nupkg", "new delta");
  ASSERT_TRUE(UpdateClientUpdateDir(updates(), tmp.path()));
  EXPECT_EQ(GetFile(dir / "outside/x"), "outside");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "outside/d"));
  EXPECT_EQ(GetFile(updates() + "/Vexlo-1.0.0-full.nupkg"), "new");
  EXPECT_EQ(GetFile(updates() + "/sub/Vexlo-1.0.0-delta.nupkg"), "new delta");

  ScratchDir noClient;
  // A temporary folder without client/ copies nothing and still succeeds.
  EXPECT_TRUE(UpdateClientUpdateDir(updates(), noClient.path()));

  ::mkdir((updates() + "/Vexlo-2.0.0-full.nupkg").c_str(), 0755);
  // The directory made just above stands where this incoming file belongs, so opening the file
  // fails and the copy reports it.
  PutFile(tmp / "client/Vexlo-2.0.0-full.nupkg", "in the way");
  auto st = UpdateClientUpdateDir(updates(), tmp.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "open " + updates() + "/Vexlo-2.0.0-full.nupkg: is a directory");
}

TEST_F(PruneTest, UpdateCopiesThePackageClientFolderAndPrunes) {
  Put({"Vexlo-1.7.0-full.nupkg", "Vexlo.dmg"});
  // The old Vexlo.dmg must be overwritten by the release's copy, whose fixture text is "disk image
  // latest\n".
  PutFile(updates() + "/Vexlo.dmg", "old image");
  ScratchDir tmp;
  for (const char* f : {"Vexlo-1.8.0-full.nupkg", "Vexlo-1.9.0-full.nupkg", "Vexlo-1.9.0-delta.nupkg",
                        "Vexlo-1.10.0-full.nupkg", "Vexlo-1.10.0-delta.nupkg", "Vexlo-1.11.0-full.nupkg",
                        "Vexlo-1.11.0-delta.nupkg", "Vexlo.1.10.0.dmg", "Vexlo.1.11.0.dmg", "Vexlo.dmg"}) {
    // The file contents come from the test fixtures under release/client/.
    PutFile(tmp / ("client/" + std::string(f)), GetFile(FixturePath("release/client/") + f));
  }
  ASSERT_TRUE(UpdateClientUpdateDir(updates(), tmp.path()));
  EXPECT_EQ(GetFile(updates() + "/Vexlo.dmg"), "disk image latest\n");
  // After the copy, the .nupkg versions are 1.7.0 to 1.11.0. Pruning keeps 1.11.0, 1.10.0 and
  // 1.9.0, so 1.9.0's delta stays while 1.8.0 and 1.7.0 go.
  EXPECT_TRUE(Exists(updates() + "/Vexlo-1.9.0-delta.nupkg"));
  EXPECT_TRUE(Exists(updates() + "/Vexlo-1.11.0-full.nupkg"));
  EXPECT_FALSE(Exists(updates() + "/Vexlo-1.8.0-full.nupkg"));
  EXPECT_FALSE(Exists(updates() + "/Vexlo-1.7.0-full.nupkg"));

  // A release without client files still prunes.
  ScratchDir empty;
  // 0.1.0 is below the three kept versions, so pruning must remove it even though the release
  // copies nothing.
  PutFile(updates() + "/Vexlo-0.1.0-full.nupkg", "x");
  ASSERT_TRUE(UpdateClientUpdateDir(updates(), empty.path()));
  EXPECT_FALSE(Exists(updates() + "/Vexlo-0.1.0-full.nupkg"));
}

}  // namespace
}  // namespace vexlo::release
