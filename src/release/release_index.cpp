/*
 * Fetches the bucket's two release indexes, reads their JSON into entry lists and decides whether
 * a newer release exists. Both index readers share readEntries; the stack index reads each entry
 * with VersionInfoFromJson, and the tool index reads version and changelog. HasNewerRelease and
 * HasNewerCliRelease take the last entry of the list, not the highest, and compare it with
 * semantic version ranking. CheckForCliToolUpdate builds on HasNewerCliRelease and prints a notice
 * with the download address when the tool is behind. Only the tool index fetch is bounded by
 * kCliCheckTime.
 */
#include "release/release_index.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "model/records_json.hpp"
#include "model/version.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "release/bucket.hpp"

namespace vexlo::release {
namespace {

using nlohmann::json;

// The tool's own update check runs before every command: however the bucket behaves,
// it takes no longer than this, redirects included.
constexpr std::chrono::seconds kCliCheckTime{30};

// Reads {"entries": [ ... ]}; a null element is an empty record.
template <class Entry, class ReadEntry>
Result<std::vector<Entry>> readEntries(std::string_view data, ReadEntry readEntry) {
  VX_ASSIGN_OR_RETURN(auto doc, ParseJsonText(data));
  std::vector<Entry> entries;
  // A document that is just null reads as an empty list.
  if (doc.is_null()) return entries;
  if (!doc.is_object()) return Fail("invalid JSON: the document must be an object");
  const json* list = FindJsonKey(doc, "entries");
  // A missing or null "entries" also reads as an empty list.
  if (!list || list->is_null()) return entries;
  if (!list->is_array()) return Fail("invalid JSON: \"entries\" must be a list");
  for (const auto& item : *list) {
    Entry e;
    // A null element stays a default Entry. Its empty version later fails to parse if it is the
    // last entry.
    if (!item.is_null()) {
      // One bad entry rejects the whole document, whatever its position in the list.
      VX_ASSIGN_OR_RETURN(auto read, readEntry(item));
      e = std::move(read);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<CliVersionInfo> readCliVersionInfo(const json& obj) {
  if (!obj.is_object()) return Fail("invalid JSON: a release must be an object");
  CliVersionInfo v;
  VX_TRY(ReadJsonString(obj, "version", v.Version));
  VX_TRY(ReadJsonString(obj, "changelog", v.Changelog));
  return v;
}

Result<std::string> indexUrl(std::string_view folder) {
  // A failing ReleaseBaseUrl stops the fetch. The base comes without a trailing slash, so the
  // joined path has no doubled slash.
  VX_ASSIGN_OR_RETURN(auto base, ReleaseBaseUrl());
  return base + "/SelfHosted/" + std::string(folder) + "/RELEASES";
}

}  // namespace

Result<VersionInfoArray> parseJSONToVersionInfoArray(std::string_view data) {
  VX_ASSIGN_OR_RETURN(auto entries, readEntries<VersionInfo>(data, VersionInfoFromJson));
  return VersionInfoArray{std::move(entries)};
}

Result<CliVersionInfoArray> parseJSONToCliVersionInfoArray(std::string_view data) {
  VX_ASSIGN_OR_RETURN(auto entries, readEntries<CliVersionInfo>(data, readCliVersionInfo));
  return CliVersionInfoArray{std::move(entries)};
}

Result<VersionInfoArray> DownloadReleasesFile(const Io& io) {
  VX_ASSIGN_OR_RETURN(auto url, indexUrl("vx-self-hosted"));
  VX_ASSIGN_OR_RETURN(auto body, FetchDocument(io.http, url));
  return parseJSONToVersionInfoArray(body);
}

Result<CliVersionInfoArray> DownloadCliReleasesFile(const Io& io) {
  VX_ASSIGN_OR_RETURN(auto url, indexUrl("vx-self-hosted-cli"));
  // Only this fetch passes a total time, so the stack index fetch has no bound.
  VX_ASSIGN_OR_RETURN(auto body, FetchDocument(io.http, url, kCliCheckTime));
  return parseJSONToCliVersionInfoArray(body);
}

Result<NewerRelease> HasNewerRelease(const Io& io, const std::string& currentVersion) {
  auto index = DownloadReleasesFile(io);
  if (!index) return FailWrap(index.error(), "error downloading releases file");
  // An empty index is reported before any version is parsed, so a bad current version goes
  // unnoticed in that case.
  if (index->Entries.empty()) return Fail("no versions found");
  NewerRelease result;
  result.latest = index->Entries.back();
  VX_ASSIGN_OR_RETURN(result.newer, HasNewerVersion(currentVersion, result.latest.PackageVersion));
  return result;
}

Result<bool> HasNewerVersion(const std::string& currentVersion, const std::string& latestVersion) {
  auto current = ParseVersion(currentVersion);
  if (!current) return FailWrap(current.error(), "error parsing current version");
  auto latest = ParseVersion(latestVersion);
  if (!latest) return FailWrap(latest.error(), "error parsing latest version");
  // Only a strictly higher latest version counts: equal versions give false.
  return CompareVersions(*latest, *current) > 0;
}

Result<NewerCliRelease> HasNewerCliRelease(const Io& io) {
  auto index = DownloadCliReleasesFile(io);
  if (!index) return FailWrap(index.error(), "error downloading cli releases file");
  if (index->Entries.empty()) return Fail("no cli versions found");
  NewerCliRelease result;
  result.latest = index->Entries.back();
  // Compared with the version built into this tool, not a caller's value.
  VX_ASSIGN_OR_RETURN(result.newer, HasNewerVersion(build::CliToolVersion, result.latest.Version));
  return result;
}

Result<bool> CheckForCliToolUpdate(const Io& io) {
  auto check = HasNewerCliRelease(io);
  if (!check) return FailWrap(check.error(), "error checking for newer release");
  if (!check->newer) return false;
  // The base is read again to build the address; a failure is wrapped with the same prefix as the
  // check.
  auto base = ReleaseBaseUrl();
  if (!base) return FailWrap(base.error(), "error checking for newer release");
  std::string address = *base + "/SelfHosted/vx-self-hosted-cli/vx-self-hosted-cli-linux-amd64";
  // The version comes from the bucket, so control characters are escaped before printing.
  io.term.Write("Newer cli tool release available: " + EscapeControls(check->latest.Version) +
                "\nPlease download the latest version: " + address + "\n");
  return true;
}

}  // namespace vexlo::release
