/*
 * Tests PrepareConfigDirectory, GenerateDataDir and CopyTraefikCertConfig on real folders in a
 * scratch directory under a fixed file-creation mask, so every expected mode is the requested one
 * reduced by that mask. The fixture lays out a package config tree with a CRLF script, a folder
 * sharing an ignored file's name, and modes that differ from the defaults. The tests compare a
 * first install, an update over an existing tree, and failures, including their error texts and
 * the progress line on the fake terminal.
 */
#include "workspace/config_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files.hpp"
#include "platform/safe_files.hpp"
#include "support/fakes.hpp"
#include "support/scratch_dir.hpp"

namespace vexlo::workspace {
namespace {

using testing::Exists;
using testing::FakeIo;
using testing::GetFile;
using testing::ModeOf;
using testing::PutFile;
using testing::ScopedUmask;
using testing::ScratchDir;

class ConfigFilesTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Mask 027 clears group write and every bit for others, so 0755 reads back as 0750 and 0666 as
  // 0640.
  ScopedUmask mask{027};
  FakeIo fake;
  std::string tmp = dir / "install/vx_tmp123";
  std::string install = dir / "install";

  void SetUp() override {
    PutFile(tmp + "/config/keycloak/vexlo-realm.json", "new realm");
    PutFile(tmp + "/config/traefik/dynamic_conf.yaml", "tls: new\n");
    // Holds CRLF pairs and a lone CR inside a line, to show that only CRLF pairs are rewritten.
    PutFile(tmp + "/config/scripts/init.sh", "#!/bin/sh\r\necho a\rb\r\n\r\n");
    // A folder whose name matches the file name ignored later, to show that ignoring reaches
    // folders at any depth.
    PutFile(tmp + "/config/nested/deeper/vexlo-realm.json/inner", "ignored folder");
    PutFile(tmp + "/config/nested/deeper/app.conf", "v2");
    ::chmod((tmp + "/config/nested").c_str(), 0711);
    ::chmod((tmp + "/config/nested/deeper/app.conf").c_str(), 0600);
  }
};

TEST_F(ConfigFilesTest, InstallCopyCreatesTreeWithPermissionsAndFixesScripts) {
  ASSERT_TRUE(PrepareConfigDirectory(fake.io(), tmp, install, {}));
  EXPECT_EQ(fake.term.output, "Copying configuration files to installation directory...\n");
  EXPECT_EQ(ModeOf(install + "/config"), 0750);                         // 0755 & ~027
  EXPECT_EQ(ModeOf(install + "/config/nested"), 0710);                  // the source folder's 0711 & ~027
  EXPECT_EQ(ModeOf(install + "/config/nested/deeper/app.conf"), 0640);  // 0666 & ~027, not the source's 0600
  EXPECT_EQ(GetFile(install + "/config/keycloak/vexlo-realm.json"), "new realm");
  EXPECT_EQ(GetFile(install + "/config/nested/deeper/vexlo-realm.json/inner"), "ignored folder");
  // Each "\r\n" became "\n", while the bare "\r" in "a\rb" stayed.
  EXPECT_EQ(GetFile(install + "/config/scripts/init.sh"), "#!/bin/sh\necho a\rb\n\n");
  EXPECT_EQ(ModeOf(install + "/config/scripts/init.sh"), 0750);
}

TEST_F(ConfigFilesTest, UpdateCopySparesIgnoredNamesAndAdministratorFiles) {
  // The install tree already holds an administrator's realm file, an older app.conf with its own
  // mode, and files the package does not have.
  PutFile(install + "/config/keycloak/vexlo-realm.json", "secrets");
  PutFile(install + "/config/nested/deeper/app.conf", "v1");
  ::chmod((install + "/config/nested/deeper/app.conf").c_str(), 0604);
  PutFile(install + "/config/own/backup.sh", "echo x\r\n");
  PutFile(install + "/config/own/NOTE.SH", "keep\r\n");
  PutFile(install + "/config/own/notes.txt", "mine");

  ASSERT_TRUE(PrepareConfigDirectory(fake.io(), tmp, install, {"vexlo-realm.json"}));
  // The ignored file keeps the administrator's contents, and the same-named folder deep in the
  // tree is not created either.
  EXPECT_EQ(GetFile(install + "/config/keycloak/vexlo-realm.json"), "secrets");
  EXPECT_FALSE(Exists(install + "/config/nested/deeper/vexlo-realm.json"));
  // A file that is not ignored gets the package contents but keeps the mode it already had.
  EXPECT_EQ(GetFile(install + "/config/nested/deeper/app.conf"), "v2");
  EXPECT_EQ(ModeOf(install + "/config/nested/deeper/app.conf"), 0604);
  EXPECT_EQ(GetFile(install + "/config/own/notes.txt"), "mine");
  // Script fixing covers every *.sh under config/, even files the package never had.
  EXPECT_EQ(GetFile(install + "/config/own/backup.sh"), "echo x\n");
  EXPECT_EQ(ModeOf(install + "/config/own/backup.sh"), 0750);
  // The suffix match is case-sensitive, so ".SH" keeps its CRLF.
  EXPECT_EQ(GetFile(install + "/config/own/NOTE.SH"), "keep\r\n");
  EXPECT_EQ(GetFile(install + "/config/traefik/dynamic_conf.yaml"), "tls: new\n");
}

TEST_F(ConfigFilesTest, MissingPackageFolderFailsAfterTheProgressLine) {
  ASSERT_TRUE(RemoveAll(tmp + "/config"));
  auto st = PrepareConfigDirectory(fake.io(), tmp, install, {});
  ASSERT_FALSE(st);
  // The stat error names the package folder, and the progress line was written before the check.
  EXPECT_EQ(st.error().message, "stat " + tmp + "/config: no such file or directory");
  EXPECT_EQ(fake.term.output, "Copying configuration files to installation directory...\n");
}

// The source is the tool's own unpacked package: links there are followed.
Status copyTree(const std::string& src, const std::string& dst) {
  VX_ASSIGN_OR_RETURN(auto from, OpenDir(src));
  VX_ASSIGN_OR_RETURN(auto to, OpenDir(dst, Create::Yes));
  return CopyTreeInto(from, to, {});
}

TEST_F(ConfigFilesTest, CopyTreeFollowsSourceLinksAndReportsDanglingOnes) {
  // The link points to a folder, so the copy must contain a real folder holding the target's file.
  ASSERT_EQ(::symlink((tmp + "/config/traefik").c_str(), (tmp + "/config/linked").c_str()), 0);
  ASSERT_TRUE(copyTree(tmp + "/config", install + "/copy"));
  EXPECT_EQ(GetFile(install + "/copy/linked/dynamic_conf.yaml"), "tls: new\n");

  // A dangling link fails the whole copy into a fresh destination, and the stat error names the
  // link's own path.
  ASSERT_EQ(::symlink((tmp + "/nowhere").c_str(), (tmp + "/config/zz").c_str()), 0);
  auto st = copyTree(tmp + "/config", install + "/copy2");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "stat " + tmp + "/config/zz: no such file or directory");
}

TEST(DataDirTest, CreatesTheFoldersOfEachChoice) {
  // Each case sets Ssl, LetsEncrypt, Minio, Postgres, Metrics in that order. For example, {true,
  // false, false, false, true} means own certificates plus metrics, which gives traefik/certs,
  // grafana, prometheus and loki.
  const std::vector<std::string> always = {"data", "data/traefik", "data/vx_backend/sessions",
                                           "data/vx_backend/updates"};
  const std::vector<std::string> optional = {"data/traefik/certs", "data/minio",      "data/postgres",
                                             "data/grafana",       "data/prometheus", "data/loki"};
  struct Case {
    ComposeConfig config;
    std::vector<std::string> expected;  // of the optional ones
  } cases[] = {
      {{false, false, false, false, false}, {}},
      {{false, true, true, false, false}, {"data/minio"}},
      {{true, true, false, true, false}, {"data/postgres"}},
      {{true, false, false, false, true}, {"data/traefik/certs", "data/grafana", "data/prometheus", "data/loki"}},
  };
  ScopedUmask mask(022);
  for (const auto& c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(GenerateDataDir(dir.path(), c.config));
    for (const auto& d : always) EXPECT_EQ(ModeOf(dir / d), 0755) << d;
    for (const auto& d : optional) {
      bool want = std::find(c.expected.begin(), c.expected.end(), d) != c.expected.end();
      EXPECT_EQ(Exists(dir / d), want) << d;
    }
    // A second run leaves contents alone.
    PutFile(dir / "data/vx_backend/updates/Vexlo.dmg", "x");
    ASSERT_TRUE(GenerateDataDir(dir.path(), c.config));
    EXPECT_EQ(GetFile(dir / "data/vx_backend/updates/Vexlo.dmg"), "x");
  }
}

TEST(DataDirTest, ModeIsFullyOpenBeforeTheMask) {
  ScratchDir dir;
  ScopedUmask mask(0);
  ASSERT_TRUE(GenerateDataDir(dir.path(), {}));
  // With no mask the raw 0777 shows, on the parent data/vx_backend as well as on its subfolders.
  EXPECT_EQ(ModeOf(dir / "data/vx_backend"), 0777);
  EXPECT_EQ(ModeOf(dir / "data/vx_backend/updates"), 0777);
}

TEST(TraefikCopyTest, CopiesAndReplacesTheDynamicConfig) {
  ScratchDir dir;
  // Nothing exists yet, so opening the source fails, and the error names the missing source.
  auto missing = CopyTraefikCertConfig(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + (dir / "config/traefik/dynamic_conf.yaml") + ": no such file or directory");

  PutFile(dir / "config/traefik/dynamic_conf.yaml", "tls: 1\n");
  // The old copy is longer than the new contents, so an exact match shows it was truncated and not
  // just overwritten from the start.
  PutFile(dir / "data/traefik/dynamic_conf.yaml", "old and longer\n");
  ASSERT_TRUE(CopyTraefikCertConfig(dir.path()));
  EXPECT_EQ(GetFile(dir / "data/traefik/dynamic_conf.yaml"), "tls: 1\n");
}

}  // namespace
}  // namespace vexlo::workspace
