/*
 * Exercises CheckAndPrepareInstallDir on real scratch folders: the modes it creates, which
 * existing paths it accepts, and its messages for paths it cannot stat, read or create. The
 * permission test runs in a child without root rights when the suite runs as root.
 */
#include "workspace/install_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/scratch_dir.hpp"

namespace vexlo::workspace {
namespace {

using testing::ModeOf;
using testing::PutFile;
using testing::ScopedUmask;
using testing::ScratchDir;

TEST(InstallDirTest, CreatesMissingDirectoryWithParents) {
  ScratchDir dir;
  // Fixes the umask at 022 so created modes compare exactly; it clears no bit of 0755 or 0750.
  ScopedUmask mask(022);
  const std::string target = dir / "a/b/stack";
  // Emptiness applies only to the install directory itself, so the later call still succeeds here.
  PutFile(dir / "a/b/keep", "");  // the parent exists and is not empty
  // x and x/y come from MakeDirAll with 0755, and stack itself comes from mkdir with 0750.
  ASSERT_TRUE(CheckAndPrepareInstallDir(dir / "x/y/stack", CheckEmpty::Yes));
  EXPECT_EQ(ModeOf(dir / "x"), 0755);
  EXPECT_EQ(ModeOf(dir / "x/y/stack"), 0750);  // the install directory is closed to others
  ASSERT_TRUE(CheckAndPrepareInstallDir(target, CheckEmpty::Yes));
  EXPECT_EQ(ModeOf(target), 0750);
}

TEST(InstallDirTest, ChecksExistingPaths) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> arrange;  // prepares dir/"target"
    CheckEmpty checkEmpty;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"empty directory", [](const ScratchDir& d) { ::mkdir((d / "target").c_str(), 0755); }, CheckEmpty::Yes, nullptr},
      {"hidden file", [](const ScratchDir& d) { PutFile(d / "target/.env", "x"); }, CheckEmpty::Yes,
       "install directory is not empty"},
      {"non-empty for update", [](const ScratchDir& d) { PutFile(d / "target/config.json", "{}"); }, CheckEmpty::No,
       nullptr},
      {"regular file", [](const ScratchDir& d) { PutFile(d / "target", "x"); }, CheckEmpty::No,
       "install path exists but is not a directory"},
      {"link to empty directory",
       [](const ScratchDir& d) {
         ::mkdir((d / "real").c_str(), 0755);
         ASSERT_EQ(::symlink((d / "real").c_str(), (d / "target").c_str()), 0);
       },
       CheckEmpty::Yes, nullptr},
      {"link to a file",
       [](const ScratchDir& d) {
         PutFile(d / "file", "");
         ASSERT_EQ(::symlink((d / "file").c_str(), (d / "target").c_str()), 0);
       },
       CheckEmpty::Yes, "install path exists but is not a directory"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    c.arrange(dir);
    auto st = CheckAndPrepareInstallDir(dir / "target", c.checkEmpty);
    if (c.error == nullptr) {
      // The streamed message, and so st.error(), is only evaluated when the expectation fails.
      EXPECT_TRUE(st) << c.name << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
}

TEST(InstallDirTest, ReportsUnusablePaths) {
  ScratchDir dir;
  PutFile(dir / "file", "");
  // A stat below a regular file fails with ENOTDIR, which is not "missing", so the call reports an
  // access failure instead of trying to create the path.
  auto below = CheckAndPrepareInstallDir(dir / "file/stack", CheckEmpty::Yes);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message,
            "failed to access install directory: stat " + (dir / "file/stack") + ": not a directory");

  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  // The dangling link counts as missing, yet mkdir finds the link's name taken and fails with
  // EEXIST.
  auto dangling = CheckAndPrepareInstallDir(dir / "dangling", CheckEmpty::Yes);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().message,
            "failed to create install directory: mkdir " + (dir / "dangling") + ": file exists");
}

// Permissions do not bind root, so as root the checks run in a child that has
// given up its privileges.
TEST(InstallDirTest, ReportsPermissionFailures) {
  // The scratch folder is then opened to all (0777) so an unprivileged child can make folders in
  // it.
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // Mode 0300 leaves write and search but not read, so listing fails. Then 0500 on locked leaves
  // read and search but not write, so mkdir below it fails. Returns "" when both checks behave,
  // otherwise the step that went wrong.
  auto check = [&]() -> std::string {
    ::mkdir((dir / "locked").c_str(), 0755);
    ::mkdir((dir / "locked/stack").c_str(), 0755);
    ::chmod((dir / "locked/stack").c_str(), 0300);
    auto unreadable = CheckAndPrepareInstallDir(dir / "locked/stack", CheckEmpty::No);
    std::string want = "failed to read install directory: open " + (dir / "locked/stack") + ": permission denied";
    if (unreadable || unreadable.error().message != want)
      return "unreadable: " + (unreadable ? "ok" : unreadable.error().message);
    ::chmod((dir / "locked").c_str(), 0500);
    auto uncreatable = CheckAndPrepareInstallDir(dir / "locked/new", CheckEmpty::Yes);
    want = "failed to create install directory: mkdir " + (dir / "locked/new") + ": permission denied";
    if (uncreatable || uncreatable.error().message != want)
      return "uncreatable: " + (uncreatable ? "ok" : uncreatable.error().message);
    return "";
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), "");
    return;
  }
  // Only the death-test child gives up its rights. The group goes first because after setuid the
  // process may no longer change it. Exit 2 marks a failed drop and exit 1 a failed check; only 0
  // passes.
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
          std::fprintf(stderr, "cannot drop privileges\n");
          std::exit(2);
        }
        std::string failure = check();
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexlo::workspace
