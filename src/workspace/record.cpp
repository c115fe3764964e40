/*
 * Converts the deployment record between Config and JSON text and stores it as config.json in an
 * install directory. Encoding is built by hand so that key order and compact form are fixed, and a
 * read-then-write round trip reproduces the bytes. Decoding parses the text and reads each part
 * through the JSON helpers.
 */
#include "workspace/record.hpp"

#include <nlohmann/json.hpp>

#include "model/records_json.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"

namespace vexlo::workspace {

namespace {

constexpr const char* kConfigFileName = "config.json";

// Writes the keys in this fixed order, each value from BoolText, with no spaces.
std::string encodeComposeConfig(const ComposeConfig& c) {
  std::string out = "{\"ssl\":";
  out += BoolText(c.Ssl);
  out += ",\"lets_encrypt\":";
  out += BoolText(c.LetsEncrypt);
  out += ",\"minio\":";
  out += BoolText(c.Minio);
  out += ",\"postgres\":";
  out += BoolText(c.Postgres);
  out += ",\"metrics\":";
  out += BoolText(c.Metrics);
  out += '}';
  return out;
}

// VX_TRY returns at the first failing field, so the error names the earliest bad field in
// ssl-to-metrics order.
Result<ComposeConfig> decodeComposeConfig(const nlohmann::json& value) {
  if (!value.is_object()) return Fail("invalid JSON: \"compose_config\" must be an object");
  ComposeConfig c;
  VX_TRY(ReadJsonBool(value, "ssl", c.Ssl));
  VX_TRY(ReadJsonBool(value, "lets_encrypt", c.LetsEncrypt));
  VX_TRY(ReadJsonBool(value, "minio", c.Minio));
  VX_TRY(ReadJsonBool(value, "postgres", c.Postgres));
  VX_TRY(ReadJsonBool(value, "metrics", c.Metrics));
  return c;
}

}  // namespace

std::string EncodeConfig(const Config& config) {
  std::string out = "{\"compose_config\":";
  // An empty optional is written as the literal null, which DecodeConfig reads back as empty.
  out += config.composeConfig ? encodeComposeConfig(*config.composeConfig) : "null";
  out += ",\"version_info\":";
  out += config.versionInfo ? VersionInfoToJson(*config.versionInfo) : "null";
  out += '}';
  return out;
}

Result<Config> DecodeConfig(std::string_view text) {
  VX_ASSIGN_OR_RETURN(auto doc, ParseJsonText(text));
  Config config;
  // A document that is just null is an empty record, as a missing key would be.
  if (doc.is_null()) return config;
  if (!doc.is_object()) return Fail("invalid JSON: the deployment record must be an object");
  // A null value is skipped like a missing key, leaving composeConfig empty.
  if (const auto* cc = FindJsonKey(doc, "compose_config"); cc && !cc->is_null()) {
    VX_ASSIGN_OR_RETURN(auto decoded, decodeComposeConfig(*cc));
    config.composeConfig = decoded;
  }
  if (const auto* vi = FindJsonKey(doc, "version_info"); vi && !vi->is_null()) {
    // This is checked here, before VersionInfoFromJson runs, so a string such as "2.1.0" gets this
    // message.
    if (!vi->is_object()) return Fail("invalid JSON: \"version_info\" must be an object");
    VX_ASSIGN_OR_RETURN(auto decoded, VersionInfoFromJson(*vi));
    config.versionInfo = std::move(decoded);
  }
  return config;
}

Status CreateConfigFile(const std::string& installDir, const Config& config) {
  return WriteFileAtomic(JoinPath(installDir, kConfigFileName), EncodeConfig(config), 0644);
}

Result<Config> GetConfigFromFile(const std::string& installDir) {
  VX_ASSIGN_OR_RETURN(auto text, ReadFile(JoinPath(installDir, kConfigFileName)));
  return DecodeConfig(text);
}

}  // namespace vexlo::workspace
