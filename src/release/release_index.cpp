#include "release/release_index.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "release/bucket.hpp"
#include "release/version.hpp"

namespace vexlo::release {
namespace {

using nlohmann::json;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The value under a key: exact match first, else the first key equal in any letter case.
const json* Member(const json& obj, std::string_view key) {
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (EqualFold(it.key(), key)) return &*it;
  return nullptr;
}

std::string TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::null: return "null";
    default: return "number";
  }
}

Error TypeError(std::string_view key, const json& v, std::string_view want) {
  return Error{"json: cannot read \"" + std::string(key) + "\": expected " + std::string(want) + ", found " +
               TypeName(v)};
}

Status ReadString(const json& obj, std::string_view key, std::string& out) {
  const json* v = Member(obj, key);
  if (!v || v->is_null()) return Ok();
  if (!v->is_string()) return Fail(TypeError(key, *v, "a string"));
  out = v->get<std::string>();
  return Ok();
}

Result<json> ParseDocument(std::string_view data) {
  json doc = json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    // Run again with exceptions for the parser's own explanation.
    try {
      json again = json::parse(data.begin(), data.end());
      (void)again;
    } catch (const json::exception& e) {
      std::string what = e.what();
      if (auto pos = what.find("] "); what.rfind("[json.exception", 0) == 0 && pos != std::string::npos)
        what = what.substr(pos + 2);
      return Fail("json: " + what);
    }
    return Fail("json: invalid document");
  }
  return doc;
}

// Reads {"entries": [ ... ]} where each element goes through readEntry.
template <class Entry, class ReadEntry>
Result<std::vector<Entry>> ReadEntries(std::string_view data, ReadEntry readEntry) {
  auto doc = ParseDocument(data);
  if (!doc) return Fail(doc.error());
  std::vector<Entry> entries;
  if (doc->is_null()) return entries;
  if (!doc->is_object()) return Fail(TypeError("(document)", *doc, "an object"));
  const json* list = Member(*doc, "entries");
  if (!list || list->is_null()) return entries;
  if (!list->is_array()) return Fail(TypeError("entries", *list, "an array"));
  for (const auto& item : *list) {
    Entry e;
    if (!item.is_null()) {
      if (!item.is_object()) return Fail(TypeError("entries", item, "an object"));
      VX_TRY(readEntry(item, e));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Status ReadVersionInfo(const json& obj, VersionInfo& v) {
  VX_TRY(ReadString(obj, "pgk", v.PackageVersion));
  VX_TRY(ReadString(obj, "client", v.ClientVersion));
  VX_TRY(ReadString(obj, "backend", v.BackendVersion));
  VX_TRY(ReadString(obj, "config", v.ConfigVersion));
  VX_TRY(ReadString(obj, "changelog", v.Changelog));
  VX_TRY(ReadString(obj, "hash", v.Hash));
  return Ok();
}

Status ReadCliVersionInfo(const json& obj, CliVersionInfo& v) {
  VX_TRY(ReadString(obj, "version", v.Version));
  VX_TRY(ReadString(obj, "changelog", v.Changelog));
  return Ok();
}

Result<std::string> IndexUrl(std::string_view folder) {
  auto base = ReleaseBaseUrl();
  if (!base) return Fail(base.error());
  return *base + "/SelfHosted/" + std::string(folder) + "/RELEASES";
}

// currentVersion first, then latestVersion; errors as the callers word them.
Result<bool> Newer(const std::string& currentVersion, const std::string& latestVersion) {
  auto current = ParseVersion(currentVersion);
  if (!current) return FailWrap(current.error(), "error parsing current version");
  auto latest = ParseVersion(latestVersion);
  if (!latest) return FailWrap(latest.error(), "error parsing latest version");
  return CompareVersions(*latest, *current) > 0;
}

}  // namespace

Result<VersionInfoArray> parseJSONToVersionInfoArray(std::string_view data) {
  auto entries = ReadEntries<VersionInfo>(data, ReadVersionInfo);
  if (!entries) return Fail(entries.error());
  return VersionInfoArray{std::move(*entries)};
}

Result<CliVersionInfoArray> parseJSONToCliVersionInfoArray(std::string_view data) {
  auto entries = ReadEntries<CliVersionInfo>(data, ReadCliVersionInfo);
  if (!entries) return Fail(entries.error());
  return CliVersionInfoArray{std::move(*entries)};
}

Result<VersionInfoArray> DownloadReleasesFile(const Io& io) {
  auto url = IndexUrl("vx-self-hosted");
  if (!url) return Fail(url.error());
  auto body = FetchDocument(io.http, *url);
  if (!body) return Fail(body.error());
  return parseJSONToVersionInfoArray(*body);
}

Result<CliVersionInfoArray> DownloadCliReleasesFile(const Io& io) {
  auto url = IndexUrl("vx-self-hosted-cli");
  if (!url) return Fail(url.error());
  auto body = FetchDocument(io.http, *url);
  if (!body) return Fail(body.error());
  return parseJSONToCliVersionInfoArray(*body);
}

Result<NewerRelease> HasNewerRelease(const Io& io, const std::string& currentVersion) {
  auto index = DownloadReleasesFile(io);
  if (!index) return FailWrap(index.error(), "error downloading releases file");
  if (index->Entries.empty()) return Fail("no versions found");
  NewerRelease result;
  result.latest = index->Entries.back();
  auto newer = Newer(currentVersion, result.latest.PackageVersion);
  if (!newer) return Fail(newer.error());
  result.newer = *newer;
  return result;
}

Result<bool> HasNewerVersion(const std::string& currentVersion, const std::string& latestVersion) {
  return Newer(currentVersion, latestVersion);
}

Result<NewerCliRelease> HasNewerCliRelease(const Io& io) {
  auto index = DownloadCliReleasesFile(io);
  if (!index) return FailWrap(index.error(), "error downloading cli releases file");
  if (index->Entries.empty()) return Fail("no cli versions found");
  NewerCliRelease result;
  result.latest = index->Entries.back();
  auto newer = Newer(build::CliToolVersion, result.latest.Version);
  if (!newer) return Fail(newer.error());
  result.newer = *newer;
  return result;
}

Result<bool> CheckForCliToolUpdate(const Io& io) {
  auto check = HasNewerCliRelease(io);
  if (!check) return FailWrap(check.error(), "error checking for newer release");
  if (!check->newer) return false;
  auto base = ReleaseBaseUrl();
  if (!base) return FailWrap(base.error(), "error checking for newer release");
  std::string address = *base + "/SelfHosted/vx-self-hosted-cli/vx-self-hosted-cli-linux-amd64";
  io.term.Write("Newer cli tool release available: " + check->latest.Version +
                "\nPlease download the latest version: " + address + "\n");
  return true;
}

}  // namespace vexlo::release
