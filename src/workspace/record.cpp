#include "workspace/record.hpp"

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "release/version_info_json.hpp"

namespace vexlo::workspace {

namespace {

constexpr const char* kConfigFileName = "config.json";

const char* boolText(bool b) { return b ? "true" : "false"; }

std::string encodeComposeConfig(const ComposeConfig& c) {
  std::string out = "{\"ssl\":";
  out += boolText(c.Ssl);
  out += ",\"lets_encrypt\":";
  out += boolText(c.LetsEncrypt);
  out += ",\"minio\":";
  out += boolText(c.Minio);
  out += ",\"postgres\":";
  out += boolText(c.Postgres);
  out += ",\"metrics\":";
  out += boolText(c.Metrics);
  out += '}';
  return out;
}

Result<ComposeConfig> decodeComposeConfig(const nlohmann::json& value) {
  if (!value.is_object()) return Fail("invalid JSON: \"compose_config\" must be an object");
  ComposeConfig c;
  VX_TRY(release::ReadJsonBool(value, "ssl", c.Ssl));
  VX_TRY(release::ReadJsonBool(value, "lets_encrypt", c.LetsEncrypt));
  VX_TRY(release::ReadJsonBool(value, "minio", c.Minio));
  VX_TRY(release::ReadJsonBool(value, "postgres", c.Postgres));
  VX_TRY(release::ReadJsonBool(value, "metrics", c.Metrics));
  return c;
}

}  // namespace

std::string EncodeConfig(const Config& config) {
  std::string out = "{\"compose_config\":";
  out += config.composeConfig ? encodeComposeConfig(*config.composeConfig) : "null";
  out += ",\"version_info\":";
  out += config.versionInfo ? release::VersionInfoToJson(*config.versionInfo) : "null";
  out += '}';
  return out;
}

Result<Config> DecodeConfig(std::string_view text) {
  auto doc = release::ParseJsonText(text);
  if (!doc) return Fail(doc.error());
  Config config;
  // A document that is just null is an empty record, as a missing key would be.
  if (doc->is_null()) return config;
  if (!doc->is_object()) return Fail("invalid JSON: the deployment record must be an object");
  if (const auto* cc = release::FindJsonKey(*doc, "compose_config"); cc && !cc->is_null()) {
    auto decoded = decodeComposeConfig(*cc);
    if (!decoded) return Fail(decoded.error());
    config.composeConfig = *decoded;
  }
  if (const auto* vi = release::FindJsonKey(*doc, "version_info"); vi && !vi->is_null()) {
    if (!vi->is_object()) return Fail("invalid JSON: \"version_info\" must be an object");
    auto decoded = release::VersionInfoFromJson(*vi);
    if (!decoded) return Fail(decoded.error());
    config.versionInfo = std::move(*decoded);
  }
  return config;
}

Status CreateConfigFile(const std::string& installDir, const Config& config) {
  return WriteFileAtomic(JoinPath(installDir, kConfigFileName), EncodeConfig(config), 0644);
}

Result<Config> GetConfigFromFile(const std::string& installDir) {
  auto text = ReadFile(JoinPath(installDir, kConfigFileName));
  if (!text) return Fail(text.error());
  return DecodeConfig(*text);
}

}  // namespace vexlo::workspace
