/*
 * Converts VersionInfo to and from JSON. Reading goes key by key through ReadJsonString. Writing
 * builds compact text by hand in a fixed key order, escaping each value with JsonStringLiteral.
 */
#include "model/records_json.hpp"

#include <nlohmann/json.hpp>

#include "platform/json.hpp"

namespace vexlo {

Result<VersionInfo> VersionInfoFromJson(const nlohmann::json& value) {
  // Null also fails here, so callers must handle a missing entry before calling.
  if (!value.is_object()) return Fail("invalid JSON: a release entry must be an object");
  VersionInfo info;
  VX_TRY(ReadJsonString(value, "pgk", info.PackageVersion));
  VX_TRY(ReadJsonString(value, "client", info.ClientVersion));
  VX_TRY(ReadJsonString(value, "backend", info.BackendVersion));
  VX_TRY(ReadJsonString(value, "config", info.ConfigVersion));
  VX_TRY(ReadJsonString(value, "changelog", info.Changelog));
  VX_TRY(ReadJsonString(value, "hash", info.Hash));
  return info;
}

// The key order and the lack of whitespace are fixed; the tests compare this output byte for byte.
std::string VersionInfoToJson(const VersionInfo& info) {
  std::string out = "{\"pgk\":";
  out += JsonStringLiteral(info.PackageVersion);
  out += ",\"client\":";
  out += JsonStringLiteral(info.ClientVersion);
  out += ",\"backend\":";
  out += JsonStringLiteral(info.BackendVersion);
  out += ",\"config\":";
  out += JsonStringLiteral(info.ConfigVersion);
  out += ",\"changelog\":";
  out += JsonStringLiteral(info.Changelog);
  out += ",\"hash\":";
  out += JsonStringLiteral(info.Hash);
  out += '}';
  return out;
}

}  // namespace vexlo
