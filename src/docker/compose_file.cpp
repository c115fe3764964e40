/*
 * Writes the install directory's compose file. composeFragments picks fragment names from the
 * deployment choices, and CreateComposeFile has Docker Compose merge them into one document. The
 * marker that IsComposeFileValid checks goes first, and applyReplacements turns fixed placeholders
 * into variable references before the atomic write.
 */
#include "docker/compose_file.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "docker/compose.hpp"
#include "platform/files.hpp"
#include "platform/strings.hpp"

namespace vexlo::docker {
namespace {

// The fragment file names for the deployment's choices, in merge order.
std::vector<std::string> composeFragments(const ComposeConfig& config) {
  // http without TLS (whatever LetsEncrypt says), https with Let's Encrypt,
  // https_cert with the administrator's own certificates.
  const std::string tls = !config.Ssl ? "http" : (config.LetsEncrypt ? "https" : "https_cert");
  // e.g. Ssl on, LetsEncrypt off, Minio on, Postgres off and Metrics on give base,
  // traefik_https_cert, minio_https_cert, metrics and metrics_https_cert, each with the
  // "_compose.yaml" ending.
  std::vector<std::string> names = {"base_compose.yaml", "traefik_" + tls + "_compose.yaml"};
  names.push_back(config.Minio ? "minio_" + tls + "_compose.yaml" : "s3_compose.yaml");
  if (config.Postgres) names.push_back("postgres_compose.yaml");
  if (config.Metrics) {
    names.push_back("metrics_compose.yaml");
    names.push_back("metrics_" + tls + "_compose.yaml");
  }
  return names;
}

// Each pair replaces every occurrence in the whole text, in table order; the image tag change
// applies only when metrics are chosen.
void applyReplacements(std::string& text, bool metrics) {
  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"name: compose", "name: vx_stack"},
      {"12345", "${MINIO_PORT}"},
      {"12346", "${MINIO_DASHBOARD_PORT}"},
      {"12347", "${GRPC_PORT}"},
      {"12348", "${HTTP_PORT}"},
      {"./data/vx_backend/updates", "${VX_UPDATES_DATA_PATH}"},
      {"./data/postgres", "${POSTGRES_DATA_PATH}"},
      {"./data/traefik", "${TRAEFIK_DATA_PATH}"},
      {"./data/minio", "${MINIO_DATA_PATH}"},
      {"./data/grafana", "${GRAFANA_DATA_PATH}"},
      {"./data/prometheus", "${PROMETHEUS_DATA_PATH}"},
      {"./data/loki", "${LOKI_DATA_PATH}"},
  };
  for (const auto& [from, to] : kReplacements) text = ReplaceAll(text, from, to);
  // The management image serves the metrics endpoint the metrics stack scrapes.
  if (metrics) text = ReplaceAll(text, "rabbitmq:3.13.4", "rabbitmq:3.13.4-management");
}

}  // namespace

Status CreateComposeFile(const Io& io, const std::string& installDir, const std::string& tmpDir,
                         const ComposeConfig& config) {
  const std::string fragmentDir = JoinPath(tmpDir, "compose");
  // getDockerComposeCommand probes again here. No working directory is set, so fragment paths are
  // built from tmpDir.
  ProcessSpec child = CaptureSpec(getDockerComposeCommand(io), StderrTo::Capture);
  for (const auto& name : composeFragments(config)) {
    child.argv.push_back("-f");
    child.argv.push_back(JoinPath(fragmentDir, name));
  }
  // These flags keep ${...} references and relative paths such as ./data/... literal, which the
  // replacements then match.
  for (const char* arg : {"config", "--no-interpolate", "--no-path-resolution"}) child.argv.emplace_back(arg);
  auto merged = io.proc.Run(child);
  if (!merged.status) return FailWrap(FailureWithStderr(merged), "failed to execute docker-compose");

  // The marker goes first so IsComposeFileValid accepts the file later.
  std::string text(kComposeMarker);
  text += '\n';
  text += merged.out;
  applyReplacements(text, config.Metrics);

  auto written = WriteFileAtomic(JoinPath(installDir, kComposeFileName), text, 0644);
  // The write error is kept and wrapped, so the caller sees both the label and the cause.
  if (!written) return FailWrap(written.error(), "failed to write docker-compose.yaml");
  return Ok();
}

}  // namespace vexlo::docker
