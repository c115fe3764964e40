#include "release/client_updates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <set>
#include <string_view>

#include "model/version.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "platform/safe_files.hpp"

namespace vexlo::release {

namespace {

constexpr std::string_view kUpdatesKey = "VX_UPDATES_DATA_PATH=";
// Lines longer than this end the reading of .env, as if the file ended there.
constexpr size_t kMaxLineLength = 64 * 1024 - 1;

// A version found in a file name: its three numbers as digit strings (any length).
struct FoundVersion {
  std::string numbers[3];
  std::string original;
};

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// From the last dot of the base name; empty when it has none.
std::string extension(const std::string& path) {
  std::string base = baseName(path);
  auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

struct UpdateFile {
  std::string path;      // as the walk gives it
  std::string relative;  // below the client update directory: searched for the version
};

// The files' own names: a version in a folder's name says nothing about the file.
std::vector<std::string> baseNames(const std::vector<UpdateFile>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(baseName(f.path));
  return out;
}

// Removes the file (or link) at `relative` below `root` without following a link on the way.
Status removeFile(const DirHandle& root, const std::string& relative) {
  auto slash = relative.rfind('/');
  if (slash == std::string::npos) return RemoveAt(root, relative);
  VX_ASSIGN_OR_RETURN(auto parent, OpenDirBelow(root, relative.substr(0, slash)));
  return RemoveAt(parent, relative.substr(slash + 1));
}

}  // namespace

std::optional<std::string> UpdatesPathFromEnv(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.size() > kMaxLineLength) break;  // the carriage return counts
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kUpdatesKey.size()) == kUpdatesKey) {
      if (line.size() == kUpdatesKey.size()) return std::nullopt;
      return std::string(line.substr(kUpdatesKey.size()));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

Result<std::string> GetClientUpdateDir(const std::string& installDir) {
  auto data = ReadFile(JoinPath(installDir, ".env"));
  if (!data) return FailWrap(data.error(), "failed to open .env file");
  auto found = UpdatesPathFromEnv(*data);
  if (!found) return Fail("VX_UPDATES_DATA_PATH not found in .env file");
  const std::string& value = *found;
  std::string path = value.front() == '/' ? value : JoinPath(installDir, value);
  if (auto kind = StatKind(path); kind && *kind == FileKind::Missing) {
    return Fail("update path does not exist: " + path);
  }
  return path;
}

Status UpdateClientUpdateDir(const std::string& updatesPath, const std::string& tmpDir) {
  // A release without client files is fine: what is there is still pruned.
  const std::string client = JoinPath(tmpDir, "client");
  VX_ASSIGN_OR_RETURN(auto kind, StatKind(client));
  if (kind != FileKind::Missing) {
    VX_ASSIGN_OR_RETURN(auto from, OpenDir(client));
    VX_ASSIGN_OR_RETURN(auto to, OpenDir(updatesPath));
    VX_TRY(MoveTreeInto(from, to));  // the unpacked package is removed afterwards
  }
  return cleanUpUpdatesDir(updatesPath);
}

Status cleanUpUpdatesDir(const std::string& updatesDir) {
  std::vector<UpdateFile> nupkgFiles;
  std::vector<UpdateFile> dmgFiles;
  VX_TRY(WalkTree(updatesDir, [&](const WalkEntry& e) -> Status {
    if (S_ISDIR(e.info.st_mode)) return Ok();
    const std::string ext = extension(e.path);
    if (ext == ".nupkg")
      nupkgFiles.push_back({e.path, e.relative});
    else if (ext == ".dmg")
      dmgFiles.push_back({e.path, e.relative});
    return Ok();
  }));

  const auto nupkgVersions = sortVersions(baseNames(nupkgFiles));
  const auto dmgVersions = sortVersions(baseNames(dmgFiles));
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(updatesDir));

  for (const auto& f : nupkgFiles) {
    const std::string base = baseName(f.path);
    bool keep = std::any_of(nupkgVersions.begin(), nupkgVersions.end(), [&](const std::string& v) {
      return std::string_view(base).ends_with(v + "-delta.nupkg") ||
             std::string_view(base).ends_with(v + "-full.nupkg");
    });
    if (!keep) VX_TRY(removeFile(root, f.relative));
  }
  for (const auto& f : dmgFiles) {
    const std::string base = baseName(f.path);
    bool keep = base == "Vexlo.dmg" || std::any_of(dmgVersions.begin(), dmgVersions.end(),
                                                   [&](const std::string& v) { return base == "Vexlo." + v + ".dmg"; });
    if (!keep) VX_TRY(removeFile(root, f.relative));
  }
  return Ok();
}

std::vector<std::string> sortVersions(const std::vector<std::string>& files) {
  static const std::regex pattern(R"((\d+)\.(\d+)\.(\d+))");
  std::vector<FoundVersion> versions;
  std::set<std::string> seen;
  for (const auto& file : files) {
    std::smatch m;
    if (!std::regex_search(file, m, pattern)) continue;
    std::string text = m.str(0);
    if (!seen.insert(text).second) continue;
    versions.push_back({{m.str(1), m.str(2), m.str(3)}, text});
  }
  std::stable_sort(versions.begin(), versions.end(), [](const FoundVersion& a, const FoundVersion& b) {
    for (int i = 0; i < 3; ++i) {
      if (int c = CompareNumeric(a.numbers[i], b.numbers[i]); c != 0) return c > 0;
    }
    return false;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < versions.size() && i < 3; ++i) out.push_back(versions[i].original);
  return out;
}

}  // namespace vexlo::release
