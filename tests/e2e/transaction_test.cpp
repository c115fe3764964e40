// Install and update when something goes wrong: nothing half-done, backups, the
// journal of a killed update, rollback, one run per directory, free space; and the
// install directory as others could reach it (links, owners, modes).
#include <gmock/gmock.h>
#include <openssl/sha.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;

namespace vexlo::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Every entry below a folder with its type, mode and content digest; the update's own
// backups are left out.
std::map<std::string, std::string> listing(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code form ends the walk at the first error instead of throwing; directory links are
  // not descended into, because follow_directory_symlink is not given.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    // A starts-with test: .vx_backups and everything under it is skipped, so backups made by an
    // update do not count as a change.
    if (rel.rfind(".vx_backups", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // The key holds the whole st_mode number, so a change of type or permission bits alters the
    // entry just as a change of file content does.
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " " + Sha256Hex(it->path().string());
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
    out[rel] = what;
  }
  return out;
}

class TransactionTest : public E2eTest {
 protected:
  std::string dir() const { return scratch_ + "/stack"; }
  // Passed through the environment so that every run is non-interactive without the flag.
  std::map<std::string, std::string> NonInteractive() { return {{"VX_NON-INTERACTIVE", "true"}}; }

  CliRun Install(const std::string& target) {
    return Run({"install", "--install_dir", target, "--domain", "vx.example.org"}, NonInteractive());
  }
  CliRun Command(const std::string& name) { return Run({name, "--install_dir", dir()}, NonInteractive()); }

  // Release 1.0.0 installed; release 2.0.0, newer in every part, published.
  void InstallThenPublishNewer() {
    PublishRelease({.client = "1.11.0"});
    ASSERT_EQ(Install(dir()).code, 0);
    // The extra files give 2.0.0 a client package, a changed traefik config and a changed base
    // compose, so an update writes into the client updates folder, config and compose.
    PublishRelease({.pgk = "2.0.0",
                    .client = "1.12.0",
                    .backend = "2.0.0",
                    .config = "2.0.0",
                    .extraFiles = {{"client/Vexlo-1.12.0-full.nupkg", "client 1.12.0"},
                                   {"config/traefik/dynamic_conf.yaml", "tls: 2.0.0\n"},
                                   {"compose/base_compose.yaml", "services:\n  vx_backend:\n    image: vx:2\n"}}});
  }

  // Runs `args` on a thread; the returned function joins it and gives the result.
  std::function<CliRun()> Background(std::vector<std::string> args) {
    // The result and the thread are held by shared pointers so the returned function can be
    // copied; it must be called, because destroying a thread that is still joinable ends the
    // process.
    auto result = std::make_shared<CliRun>();
    auto thread = std::make_shared<std::thread>([this, args, result] {
      *result = Run(args, {{"VX_NON-INTERACTIVE", "true"}});
    });
    return [thread, result] {
      thread->join();
      return *result;
    };
  }

  // Waits until `ready` holds (up to 20 s).
  static bool WaitFor(const std::function<bool()>& ready) {
    // 800 tries 25 ms apart come to 20 s.
    for (int i = 0; i < 800; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
};

// A failure at any step after the directory check returns the directory to how it
// was: gone when the run made it, empty when it was empty. A retry then works.
TEST_F(TransactionTest, FailedInstallsLeaveTheDirectoryAsItWas) {
  PublishRelease({});
  struct Case {
    const char* name;
    nlohmann::json docker;
    nlohmann::json packageRoute;  // behaviour of the package address
    bool existedEmpty;
  } cases[] = {
      {"image load fails", {{"fail", {{"load", 1}}}}, nullptr, false},
      {"compose merge fails", {{"fail", {{"compose:config", 15}}}}, nullptr, true},
      {"transfer cut", {}, {{"cut_after", 2000}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first five letters of each case name ("image", "compo", "trans") give each case its own
    // parent folder.
    const std::string target = scratch_ + "/" + std::string(c.name).substr(0, 5) + "/stack";
    // Only the compose-merge case starts from an existing empty directory.
    if (c.existedEmpty) fs::create_directories(target);
    // Each null in the merge patch removes a key, so one case's Docker failure does not carry into
    // the next.
    SetDocker({{"fail", nullptr}, {"config_output", nullptr}, {"stdout", nullptr}});
    if (c.docker.is_object()) SetDocker(c.docker);
    // An empty object restores the normal package route; cut_after ends the transfer partway.
    SetRoute("/SelfHosted/vx-self-hosted/vx-self-hosted_1.0.0.zip",
             c.packageRoute.is_null() ? nlohmann::json::object() : c.packageRoute);
    auto r = Install(target);
    EXPECT_EQ(r.code, 1) << r.out;
    if (c.existedEmpty) {
      EXPECT_TRUE(fs::is_directory(target));
      EXPECT_TRUE(fs::is_empty(target)) << r.out;
    } else {
      EXPECT_FALSE(fs::exists(target)) << r.out;
    }
    // The same restore message appears whether the directory was removed or emptied.
    EXPECT_THAT(r.out, HasSubstr("Restored " + target + " to how it was before the install.\n"));
  }
  SetDocker({{"fail", nullptr}, {"config_output", nullptr}, {"stdout", nullptr}});
  SetRoute("/SelfHosted/vx-self-hosted/vx-self-hosted_1.0.0.zip", nlohmann::json::object());
  // The retry reuses the compose case's directory, which was left empty, and with the failures
  // cleared the install succeeds.
  auto again = Install(scratch_ + "/compo/stack");
  EXPECT_EQ(again.code, 0) << again.out;
}

// A failure at any step after the backup restores the installed release byte for
// byte; the journal goes, and the next update succeeds.
TEST_F(TransactionTest, FailedUpdatesRestoreTheInstalledRelease) {
  InstallThenPublishNewer();
  // Snapshot of the clean 1.0.0 install; after all cases, with each blocking folder removed, the
  // tree must equal it again.
  const auto before = listing(dir());
  struct Case {
    const char* name;
    nlohmann::json docker;
    std::function<void()> arrange;
    const char* failureLine;
  } cases[] = {
      {"image load fails", {{"fail", {{"load", 1}}}}, nullptr, "Error installing Docker image: "},
      {"compose merge fails", {{"fail", {{"compose:config", 15}}}}, nullptr, "Error recreating compose file: "},
      {"a folder in the way of a client file",
       {},
       [this] { fs::create_directories(dir() + "/data/vx_backend/updates/Vexlo-1.12.0-full.nupkg"); },
       "Error updating client updates directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetDocker({{"fail", nullptr}});
    if (c.docker.is_object()) SetDocker(c.docker);
    if (c.arrange) c.arrange();
    // Taken after arrange, so the blocking folder is part of what the failed update must leave as
    // it found it.
    const auto arranged = listing(dir());
    auto r = Command("update");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.failureLine));
    EXPECT_THAT(r.out, HasSubstr("\nUpdate failed; restored release 1.0.0.\n"));
    EXPECT_EQ(listing(dir()), arranged);
    EXPECT_FALSE(fs::exists(dir() + "/.vx_update.json"));
    // Removes the blocking folder so the next case starts from the clean install.
    fs::remove_all(dir() + "/data/vx_backend/updates/Vexlo-1.12.0-full.nupkg");
  }
  EXPECT_EQ(listing(dir()), before);
  SetDocker({{"fail", nullptr}});
  auto r = Command("update");
  ASSERT_EQ(r.code, 0) << r.out;
  // With the failures cleared, the update writes release 2.0.0 and the new client package.
  EXPECT_THAT(ReadText(dir() + "/config.json"), HasSubstr("\"pgk\":\"2.0.0\""));
  EXPECT_EQ(ReadText(dir() + "/data/vx_backend/updates/Vexlo-1.12.0-full.nupkg"), "client 1.12.0");
}

// An update killed at any point after its journal was written is noticed by the next
// command; update finishes it, rollback returns to the release before it.
TEST_F(TransactionTest, KilledUpdatesAreNoticedAndRecovered) {
  InstallThenPublishNewer();
  const auto installed = listing(dir());
  const std::string env = ReadText(dir() + "/.env");
  // Docker load and compose config each take 0.6 s, which keeps the update alive until the kill;
  // delays of 0, 500 and 900 ms after the journal appears kill it at different steps.
  SetDocker({{"sleep", {{"load", 0.6}, {"compose:config", 0.6}}}});
  const int delaysMs[] = {0, 500, 900};
  for (int delay : delaysMs) {
    SCOPED_TRACE(delay);
    auto finish = Background({"update", "--install_dir", dir()});
    ASSERT_TRUE(WaitFor([this] { return fs::exists(dir() + "/.vx_update.json"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    int pid = FindCliProcess(dir());
    // kill with pid 0 would signal the whole process group, so a zero result must end the test
    // before the kill.
    ASSERT_NE(pid, 0);
    ::kill(pid, SIGKILL);
    finish();
    // SIGKILL gives the tool no chance to clean up, so the journal must still be there.
    ASSERT_TRUE(fs::exists(dir() + "/.vx_update.json"));

    const std::string line =
        "The update from release 1.0.0 to 2.0.0 did not finish: run 'vexlo-cli update' to finish it or "
        "'vexlo-cli rollback' to return to 1.0.0.";
    // start refuses with exit 1 while check_update still exits 0; both print the unfinished-update
    // line.
    auto start = Run({"start", "--install_dir", dir(), "--non-interactive"});
    EXPECT_EQ(start.code, 1);
    EXPECT_THAT(start.out, HasSubstr(line + "\n"));
    auto check = Run({"check_update", "--install_dir", dir()});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr(line + "\n"));

    auto rollback = Command("rollback");
    ASSERT_EQ(rollback.code, 0) << rollback.out;
    EXPECT_THAT(rollback.out, HasSubstr("Restored release 1.0.0."));
    // The rollback brings back the 1.0.0 tree exactly as it was installed.
    EXPECT_EQ(listing(dir()), installed);
  }
  // Killed once more, then finished by update.
  auto finish = Background({"update", "--install_dir", dir()});
  ASSERT_TRUE(WaitFor([this] { return fs::exists(dir() + "/.vx_update.json"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(FindCliProcess(dir()), SIGKILL);
  finish();
  SetDocker({{"sleep", nullptr}});
  // update first restores 1.0.0 from the journal's backup and then updates; .env ends up as it was
  // before.
  auto update = Command("update");
  ASSERT_EQ(update.code, 0) << update.out;
  EXPECT_THAT(update.out, StartsWith("Updating Vexlo self-host stack...\n"
                                     "The update from release 1.0.0 to 2.0.0 did not finish; restoring release "
                                     "1.0.0 first.\n"));
  EXPECT_THAT(ReadText(dir() + "/config.json"), HasSubstr("\"pgk\":\"2.0.0\""));
  EXPECT_EQ(ReadText(dir() + "/.env"), env);
  EXPECT_FALSE(fs::exists(dir() + "/.vx_update.json"));
}

TEST_F(TransactionTest, RollbackReturnsToTheReleaseBeforeTheLastUpdate) {
  InstallThenPublishNewer();
  const auto installed = listing(dir());
  // The data is written before the update and overwritten after it; rollback must keep the newer
  // rows while it restores everything else.
  WriteText(dir() + "/data/postgres/table", "rows written by the stack");
  ASSERT_EQ(Command("update").code, 0);
  WriteText(dir() + "/data/postgres/table", "rows written after the update");
  // .env and the realm file are read after the update; rollback must leave both unchanged.
  const std::string env = ReadText(dir() + "/.env");
  const std::string realm = ReadText(dir() + "/config/keycloak/vexlo-realm.json");

  // A running vx_backend makes rollback refuse.
  SetDocker({{"running_services", {"vx_backend"}}});
  auto refused = Command("rollback");
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.out, HasSubstr("Please stop it before rolling back"));

  // Docker image queries fail, so the restored release's image is reported missing; rollback still
  // exits 0 and prints a hint to load it.
  SetDocker({{"running_services", nullptr}, {"fail", {{"image", 1}}}});
  auto r = Command("rollback");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Restored release 1.0.0."));
  EXPECT_THAT(r.out, HasSubstr("Docker does not have the image vx-self-hosted:latest: load it from that release's "
                               "package with docker load -i images/vx-self-hosted_1.0.0.tar\n"));
  EXPECT_THAT(ReadText(dir() + "/config.json"), HasSubstr("\"pgk\":\"1.0.0\""));
  EXPECT_EQ(ReadText(dir() + "/.env"), env);
  EXPECT_EQ(ReadText(dir() + "/config/keycloak/vexlo-realm.json"), realm);
  EXPECT_EQ(ReadText(dir() + "/data/postgres/table"), "rows written after the update");
  auto now = listing(dir());
  // The table is the one entry expected to differ from the 1.0.0 snapshot.
  now.erase("data/postgres/table");
  EXPECT_EQ(now, installed);

  // Nothing older to go back to.
  auto again = Command("rollback");
  EXPECT_EQ(again.code, 1);
  EXPECT_THAT(again.out, HasSubstr("no backup of the release before 1.0.0 found"));
}

TEST_F(TransactionTest, ASecondRunIsRefusedWhileTheFirstHoldsTheDirectory) {
  InstallThenPublishNewer();
  // A 2 s docker load keeps the first update holding the directory while the other two commands
  // start.
  SetDocker({{"sleep", {{"load", 2.0}}}});
  auto finish = Background({"update", "--install_dir", dir()});
  ASSERT_TRUE(WaitFor([this] { return fs::exists(dir() + "/.vx_update.json"); }));
  // The pid is taken while the first run holds the directory; both refusals must name it.
  const int holder = FindCliProcess(dir());
  auto second = Command("update");
  auto stop = Command("stop");
  // Joined only after the two refused runs have returned, so both ran while the first update held
  // the directory.
  auto first = finish();
  EXPECT_EQ(first.code, 0) << first.out;
  for (const auto& r : {second, stop}) {
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr("Error preparing install directory: " + dir() + " is in use by another run (process " +
                                 std::to_string(holder) + ")\n"));
  }
  // The lock leaves nothing behind: an empty directory stays empty.
  fs::create_directories(scratch_ + "/empty");
  SetDocker({{"sleep", nullptr}, {"fail", {{"load", 1}}}});
  // This install fails at image load and restores the directory, which must then be empty: holding
  // the lock leaves nothing behind.
  Install(scratch_ + "/empty");
  EXPECT_TRUE(fs::is_empty(scratch_ + "/empty"));
}

// On a file system too small for the release the install stops before it writes the
// package (or before it unpacks one that would not fit).
TEST_F(TransactionTest, AReleaseThatDoesNotFitIsRefusedUpFront) {
  const std::string mnt = scratch_ + "/small";
  fs::create_directories(mnt);
  // Mounting needs root; without it the test is skipped.
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  // Detaches the mount when the test ends, on failure as well.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};

  // The fixed seed 7 gives the same 3 MiB of random bytes on every run; random bytes hardly
  // compress, so the package alone is larger than the 2 MiB free.
  std::mt19937 gen(7);
  std::string random(3 * 1024 * 1024, '\0');
  for (auto& ch : random) ch = static_cast<char>(gen() & 0xff);
  PublishRelease({.extraFiles = {{"images/big.bin", random}}});
  auto r = Install(mnt + "/stack");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("Error downloading latest release: not enough free space in " + mnt +
                               "/stack: need 4 MiB, 2 MiB free\n"));
  // No download progress is printed, because the space check comes before the package is written.
  EXPECT_THAT(r.out, Not(HasSubstr("Downloading: ")));
  EXPECT_FALSE(fs::exists(mnt + "/stack"));

  // Small when packed, too large when unpacked.
  PublishRelease({.pgk = "1.0.1", .extraFiles = {{"images/big.txt", std::string(6 * 1024 * 1024, 'a')}}});
  r = Install(mnt + "/stack");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, HasSubstr("not enough free space in " + mnt + "/stack: need 7 MiB, "));
  // The install is refused before unpacking starts, and the directory it made is removed.
  EXPECT_THAT(r.out, Not(HasSubstr("Extracting release")));
  EXPECT_FALSE(fs::exists(mnt + "/stack"));
}

// Links a container could plant in its bind mounts are replaced, never written through.
TEST_F(TransactionTest, LinksPlantedInTheInstallDirectoryAreNotFollowed) {
  InstallThenPublishNewer();
  const std::string outside = scratch_ + "/outside";
  WriteText(outside + "/x", "outside file");
  WriteText(outside + "/conf", "outside conf");
  fs::create_directories(outside + "/d");
  const std::string updates = dir() + "/data/vx_backend/updates";
  // Three planted links: a file link where the update writes a client package, a directory link
  // where a client subfolder goes, and a link in place of a config file.
  fs::create_symlink(outside + "/x", updates + "/Vexlo-1.12.0-full.nupkg");
  fs::create_symlink(outside + "/d", updates + "/sub");
  fs::remove(dir() + "/config/traefik/dynamic_conf.yaml");
  fs::create_symlink(outside + "/conf", dir() + "/config/traefik/dynamic_conf.yaml");
  PublishRelease({.pgk = "3.0.0",
                  .client = "1.13.0",
                  .backend = "2.0.0",
                  .config = "3.0.0",
                  .extraFiles = {{"client/Vexlo-1.12.0-full.nupkg", "client 1.12.0"},
                                 {"client/sub/Vexlo-1.13.0-full.nupkg", "client 1.13.0"}}});
  auto r = Command("update");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadText(outside + "/x"), "outside file");
  EXPECT_EQ(ReadText(outside + "/conf"), "outside conf");
  // The directory link was not written through either: client/sub's package did not land outside.
  EXPECT_TRUE(fs::is_empty(outside + "/d"));
  EXPECT_FALSE(fs::is_symlink(updates + "/Vexlo-1.12.0-full.nupkg"));
  EXPECT_EQ(ReadText(updates + "/Vexlo-1.12.0-full.nupkg"), "client 1.12.0");
  EXPECT_FALSE(fs::is_symlink(updates + "/sub"));
  EXPECT_FALSE(fs::is_symlink(dir() + "/config/traefik/dynamic_conf.yaml"));
}

// A directory another local user could change is refused before anything is written.
TEST_F(TransactionTest, DirectoriesOthersCanChangeAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    std::string want;
  } cases[] = {
      {"writable by others", [](const std::string& d) { fs::permissions(d, fs::perms(0777)); },
       "is writable by other users (mode 0777)"},
      {"writable by its group", [](const std::string& d) { fs::permissions(d, fs::perms(0770)); },
       "is writable by its group (mode 0770)"},
      {"below a folder others may change",
       [](const std::string& d) { fs::permissions(fs::path(d).parent_path(), fs::perms(0777)); },
       "which other users may change (mode 0777)"},
      {"owned by another user", [](const std::string& d) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); },
       "is owned by user 65534 (mode 0750)"},
  };
  PublishRelease({});
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing the owner needs root, so that case is skipped for other users.
    if (std::string(c.name) == "owned by another user" && ::geteuid() != 0) continue;
    const std::string target = scratch_ + "/case" + std::to_string(++n) + "/stack";
    fs::create_directories(target);
    // Every case starts from 0750, so only the arranged change can trigger the refusal.
    fs::permissions(target, fs::perms(0750));
    c.arrange(target);
    auto r = Install(target);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out, HasSubstr("Error preparing install directory: install directory " + target));
    EXPECT_THAT(r.out, HasSubstr(c.want));
    // The check comes before any write, so the directory stays empty.
    EXPECT_TRUE(fs::is_empty(target));
  }
}

TEST_F(TransactionTest, InstallDirectoryIsClosedToOthers) {
  PublishRelease({});
  ASSERT_EQ(Install(dir()).code, 0);
  struct stat st {};
  ::stat(dir().c_str(), &st);
  // A directory the install creates gets mode 0750.
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  fs::create_directories(scratch_ + "/open");
  fs::permissions(scratch_ + "/open", fs::perms(0755));
  // An existing 0755 directory is readable but not writable by others, so the install goes on and
  // only warns.
  auto r = Install(scratch_ + "/open");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Warning: other users may read " + scratch_ +
                               "/open (mode 0755), which holds "
                               "secrets; restrict it with: chmod o-rwx " +
                               scratch_ + "/open\n"));
}

}  // namespace
}  // namespace vexlo::e2e
