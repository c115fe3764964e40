#include "release/release_index.hpp"

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "release/bucket.hpp"
#include "release/version.hpp"
#include "release/version_info_json.hpp"

namespace vexlo::release {
namespace {

using nlohmann::json;

// Reads {"entries": [ ... ]}; a null element is an empty record.
template <class Entry, class ReadEntry>
Result<std::vector<Entry>> ReadEntries(std::string_view data, ReadEntry readEntry) {
  auto doc = ParseJsonText(data);
  if (!doc) return Fail(doc.error());
  std::vector<Entry> entries;
  if (doc->is_null()) return entries;
  if (!doc->is_object()) return Fail("invalid JSON: the document must be an object");
  const json* list = FindJsonKey(*doc, "entries");
  if (!list || list->is_null()) return entries;
  if (!list->is_array()) return Fail("invalid JSON: \"entries\" must be a list");
  for (const auto& item : *list) {
    Entry e;
    if (!item.is_null()) {
      auto read = readEntry(item);
      if (!read) return Fail(read.error());
      e = std::move(*read);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<CliVersionInfo> ReadCliVersionInfo(const json& obj) {
  if (!obj.is_object()) return Fail("invalid JSON: a release must be an object");
  CliVersionInfo v;
  VX_TRY(ReadJsonString(obj, "version", v.Version));
  VX_TRY(ReadJsonString(obj, "changelog", v.Changelog));
  return v;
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
  auto entries = ReadEntries<VersionInfo>(data, VersionInfoFromJson);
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
