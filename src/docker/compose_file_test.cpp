/*
 * Tests for CreateComposeFile, which runs the compose merge over fragment files chosen from a
 * ComposeConfig, rewrites the merged text and writes docker-compose.yaml into the install
 * directory behind a marker line. Each test builds a fresh TempDir and FakeIo, and the fake's
 * process handler answers both the plugin probe and the merge. The tests check the merge argv for
 * every configuration, the textual replacements, the file modes, and what happens on a merge or
 * write failure.
 */
#include "docker/compose_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.hpp"
#include "support/docker_support.hpp"
#include "support/fakes.hpp"

namespace vexlo::docker {
namespace {

using namespace vexlo::docker::testing;
using Strings = std::vector<std::string>;

// The exact first line of every file CreateComposeFile writes; IsComposeFileValid accepts a file
// only when its first line begins with this marker.
const std::string kMarkerLine = "# DO NOT MODIFY THIS FILE MANUALLY\n";

// Plugin probe answered; the merge run prints `merged` (or fails with `failure`).
void answerMerge(vexlo::testing::FakeIo& fake, std::string merged, std::optional<std::string> failure = {}) {
  // Calls recognised by IsComposeProbe get the plugin answer, so the merge runs as "docker
  // compose". Every other call is taken to be the merge. With `failure` set, the merge fails but
  // still carries `merged` as stdout, so a test can check that partial output is never written.
  fake.proc.handler = [merged = std::move(merged), failure](const ProcessSpec& child) {
    if (IsComposeProbe(child)) return Exited(kPluginProbeOutput);
    return failure ? Failed(*failure, merged) : Exited(merged);
  };
}

// Permission bits of `path`, or 0 when stat fails, so a missing file never matches an expected
// mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
  return st.st_mode & 07777;
}

// Sets the process umask for its scope and restores the previous one on destruction, so expected
// modes do not depend on the umask the test runner inherited.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(CreateComposeFile, FragmentsForEveryChoice) {
  // Traefik fragment, storage fragment and metrics pair by (Ssl, LetsEncrypt, Minio).
  struct Row {
    bool ssl, letsEncrypt, minio;
    std::string traefik, storage, metricsVariant;
  };
  // SSL off always picks the http variants, whatever LetsEncrypt says. SSL with LetsEncrypt picks
  // https, and SSL without it picks https_cert. Minio storage follows the traefik variant, while
  // s3 storage has a single fragment for all three.
  const std::vector<Row> rows = {
      {false, false, false, "traefik_http_compose.yaml", "s3_compose.yaml", "metrics_http_compose.yaml"},
      {false, true, false, "traefik_http_compose.yaml", "s3_compose.yaml", "metrics_http_compose.yaml"},
      {false, false, true, "traefik_http_compose.yaml", "minio_http_compose.yaml", "metrics_http_compose.yaml"},
      {false, true, true, "traefik_http_compose.yaml", "minio_http_compose.yaml", "metrics_http_compose.yaml"},
      {true, true, false, "traefik_https_compose.yaml", "s3_compose.yaml", "metrics_https_compose.yaml"},
      {true, true, true, "traefik_https_compose.yaml", "minio_https_compose.yaml", "metrics_https_compose.yaml"},
      {true, false, false, "traefik_https_cert_compose.yaml", "s3_compose.yaml", "metrics_https_cert_compose.yaml"},
      {true, false, true, "traefik_https_cert_compose.yaml", "minio_https_cert_compose.yaml",
       "metrics_https_cert_compose.yaml"},
  };
  // Counts the loop bodies: 8 rows times 2 postgres choices times 2 metrics choices.
  int combinations = 0;
  for (const auto& row : rows) {
    for (bool postgres : {false, true}) {
      for (bool metrics : {false, true}) {
        ++combinations;
        ComposeConfig config{row.ssl, row.letsEncrypt, row.minio, postgres, metrics};
        // Fragment order is fixed: base, traefik, storage, then postgres, then the metrics pair.
        // With several -f files, compose lets later files override earlier ones.
        Strings fragments = {"base_compose.yaml", row.traefik, row.storage};
        if (postgres) fragments.push_back("postgres_compose.yaml");
        if (metrics) {
          fragments.push_back("metrics_compose.yaml");
          fragments.push_back(row.metricsVariant);
        }
        Strings expected = {"docker", "compose"};
        for (const auto& f : fragments) {
          expected.push_back("-f");
          // The package directory is given with a trailing slash, and the expected paths show it
          // is joined without doubling the slash.
          expected.push_back("/srv/vx/vx_tmp42/compose/" + f);
        }
        // These flags make the merge keep ${...} references and relative paths literal, which the
        // text replacements later rely on.
        for (const char* a : {"config", "--no-interpolate", "--no-path-resolution"}) expected.emplace_back(a);

        TempDir install;
        vexlo::testing::FakeIo fake;
        answerMerge(fake, "name: compose\n");
        auto st = CreateComposeFile(fake.io(), install.path(), "/srv/vx/vx_tmp42/", config);
        ASSERT_TRUE(st) << st.error().message;
        // Two calls are expected: the plugin probe first, then the merge.
        ASSERT_EQ(fake.proc.calls.size(), 2u);
        const ProcessSpec& merge = fake.proc.calls[1];
        EXPECT_EQ(merge.argv, expected) << "ssl=" << row.ssl << " le=" << row.letsEncrypt << " minio=" << row.minio
                                        << " postgres=" << postgres << " metrics=" << metrics;
        // The merge runs with empty stdin, with stdout and stderr both captured, and prints
        // nothing to the terminal.
        EXPECT_EQ(merge.workDir, "");
        EXPECT_EQ(merge.stdinFrom, StdinFrom::Empty);
        EXPECT_EQ(merge.stdoutTo, StdoutTo::Capture);
        EXPECT_EQ(merge.stderrTo, StderrTo::Capture);
        EXPECT_EQ(fake.term.output, "");
      }
    }
  }
  // The rows with SSL off and LetsEncrypt differing yield the same fragments, so 8 rows give 6
  // distinct triples, and 6 times 4 makes 24 lists.
  EXPECT_EQ(combinations, 32);  // every boolean combination: 24 distinct fragment lists
}

// With onPath cleared there is no probe, and the standalone program runs the merge. A relative
// package "pkg" is joined as "pkg/compose/...". A default config gives only the base, http traefik
// and s3 fragments.
TEST(CreateComposeFile, StandaloneComposeRunsTheMerge) {
  TempDir install;
  vexlo::testing::FakeIo fake;
  fake.proc.onPath.clear();
  answerMerge(fake, "");
  ASSERT_TRUE(CreateComposeFile(fake.io(), install.path(), "pkg", {}));
  ASSERT_EQ(fake.proc.calls.size(), 1u);
  EXPECT_EQ(
      fake.proc.calls[0].argv,
      (Strings{"docker-compose", "-f", "pkg/compose/base_compose.yaml", "-f", "pkg/compose/traefik_http_compose.yaml",
               "-f", "pkg/compose/s3_compose.yaml", "config", "--no-interpolate", "--no-path-resolution"}));
  // The merge printed nothing, so the written file holds only the marker line.
  EXPECT_EQ(ReadFile(install.path() + "/docker-compose.yaml").value(), kMarkerLine);
}

// Runs the merge with both metrics settings and compares the whole written file each time.
TEST(CreateComposeFile, ReplacementsAreTextual) {
  const std::string merged =
      "name: compose\n"
      "services:\n"
      "  minio:\n"
      "    container_name: compose_x\n"
      "    ports:\n"
      "      - 12345:9000\n"
      "      - \"12346:9001\"\n"
      "      - 123456\n"
      "    volumes:\n"
      "      - ./data/minio:/data\n"
      "      - ./data/minio2:/data2\n"
      "  vx_backend:\n"
      "    image: vx-self-hosted:1.4.2\n"
      "    ports: [\"12347:5000\", \"12348:8080\"]\n"
      "    volumes: [./data/vx_backend/updates:/updates, ./data/vx_backend/logs:/logs]\n"
      "  postgres: {volumes: [./data/postgres:/var/lib/postgresql/data]}\n"
      "  traefik: {volumes: [./data/traefik/certs:/certs]}\n"
      "  grafana: {volumes: [./data/grafana:/g], environment: {X: $${KEEP}}}\n"
      "  prometheus: {volumes: [./data/prometheus:/p]}\n"
      "  loki: {volumes: [./data/loki:/l]}\n"
      "  rabbitmq: {image: \"rabbitmq:3.13.4\"}\n";
  // Replacements work on raw text, not on YAML. "compose" becomes "vx_stack" in the name and in
  // the container name. 12345 becomes ${MINIO_PORT} even inside 123456, giving "${MINIO_PORT}6".
  // ./data/minio is replaced inside ./data/minio2 as well. The logs path, $${KEEP} and the image
  // tag stay as they are.
  const std::string replaced =
      "name: vx_stack\n"
      "services:\n"
      "  minio:\n"
      "    container_name: vx_stack_x\n"
      "    ports:\n"
      "      - ${MINIO_PORT}:9000\n"
      "      - \"${MINIO_DASHBOARD_PORT}:9001\"\n"
      "      - ${MINIO_PORT}6\n"
      "    volumes:\n"
      "      - ${MINIO_DATA_PATH}:/data\n"
      "      - ${MINIO_DATA_PATH}2:/data2\n"
      "  vx_backend:\n"
      "    image: vx-self-hosted:1.4.2\n"
      "    ports: [\"${GRPC_PORT}:5000\", \"${HTTP_PORT}:8080\"]\n"
      "    volumes: [${VX_UPDATES_DATA_PATH}:/updates, ./data/vx_backend/logs:/logs]\n"
      "  postgres: {volumes: [${POSTGRES_DATA_PATH}:/var/lib/postgresql/data]}\n"
      "  traefik: {volumes: [${TRAEFIK_DATA_PATH}/certs:/certs]}\n"
      "  grafana: {volumes: [${GRAFANA_DATA_PATH}:/g], environment: {X: $${KEEP}}}\n"
      "  prometheus: {volumes: [${PROMETHEUS_DATA_PATH}:/p]}\n"
      "  loki: {volumes: [${LOKI_DATA_PATH}:/l]}\n";
  // The rabbitmq line is kept out of `replaced` because it depends on metrics: with metrics on,
  // "-management" is added to its image tag, and with metrics off the line is unchanged.
  for (bool metrics : {false, true}) {
    TempDir install;
    vexlo::testing::FakeIo fake;
    answerMerge(fake, merged);
    ComposeConfig config;
    config.Metrics = metrics;
    ASSERT_TRUE(CreateComposeFile(fake.io(), install.path(), "/pkg", config));
    const std::string rabbit = metrics ? "  rabbitmq: {image: \"rabbitmq:3.13.4-management\"}\n"
                                       : "  rabbitmq: {image: \"rabbitmq:3.13.4\"}\n";
    EXPECT_EQ(ReadFile(install.path() + "/docker-compose.yaml").value(), kMarkerLine + replaced + rabbit)
        << "metrics=" << metrics;
  }
}

// The first write creates the file as 0644 under umask 022. The second write replaces the content
// but keeps the 0600 set in between.
TEST(CreateComposeFile, NewFileGets0644AndExistingFileKeepsItsMode) {
  UmaskGuard umask(022);
  TempDir install;
  const std::string file = install.path() + "/docker-compose.yaml";
  vexlo::testing::FakeIo fake;
  answerMerge(fake, "name: compose\n");
  ASSERT_TRUE(CreateComposeFile(fake.io(), install.path(), "/pkg", {}));
  EXPECT_EQ(modeOf(file), 0644u);

  // Changes the mode between the two writes, so the second write has to keep a mode that differs
  // from 0644.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  answerMerge(fake, "name: compose\nservices: {}\n");
  ASSERT_TRUE(CreateComposeFile(fake.io(), install.path(), "/pkg", {}));
  EXPECT_EQ(modeOf(file), 0600u);
  // The second merge output is rewritten the same way: the compose name becomes vx_stack and the
  // rest passes through.
  EXPECT_EQ(ReadFile(file).value(), kMarkerLine + "name: vx_stack\nservices: {}\n");
  // Nothing but the compose file is left behind in the install directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install.path()), {}), 1);
}

// A failed merge still produced partial stdout. Neither that text nor anything else reaches the
// existing file: its content and its 0640 mode both survive.
TEST(CreateComposeFile, FailedMergeLeavesEarlierFileUntouched) {
  TempDir install;
  const std::string file = install.path() + "/docker-compose.yaml";
  const std::string earlier = kMarkerLine + "name: vx_stack\n# earlier\n";
  ASSERT_TRUE(WriteFile(file, earlier, 0640));
  vexlo::testing::FakeIo fake;
  answerMerge(fake, "name: compose\npartial", "exit status 15");
  auto st = CreateComposeFile(fake.io(), install.path(), "/pkg", {});
  ASSERT_FALSE(st);
  // The prefix names docker-compose even though the plugin form ran the merge.
  EXPECT_EQ(st.error().message, "failed to execute docker-compose: exit status 15");
  EXPECT_EQ(ReadFile(file).value(), earlier);
  EXPECT_EQ(modeOf(file), 0640u);
}

// The install directory does not exist, so the merge succeeds but writing fails. The open error is
// wrapped under the file name.
TEST(CreateComposeFile, WriteFailureIsReported) {
  TempDir parent;
  const std::string missing = parent.path() + "/no-such-dir";
  vexlo::testing::FakeIo fake;
  answerMerge(fake, "name: compose\n");
  auto st = CreateComposeFile(fake.io(), missing, "/pkg", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "failed to write docker-compose.yaml: open " + missing + "/docker-compose.yaml: no such file or directory");
}

}  // namespace
}  // namespace vexlo::docker
