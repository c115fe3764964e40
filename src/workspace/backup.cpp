/*
 * Keeps update backups below the install directory's backups folder, and keeps the journal file
 * that marks an update in progress. SaveBackup hard-links, or else copies, config.json,
 * docker-compose.yaml and the config and client folders into a folder named from the release, then
 * writes backup.json last. RestoreBackup reads that record to learn which parts were saved. It
 * syncs the saved folders back through syncFrom and restoreFile, then restores
 * docker-compose.yaml, and config.json last. ListBackups skips any folder whose record cannot be
 * read, and PruneBackups relies on its newest-first order.
 */
#include "workspace/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/safe_files.hpp"

namespace vexlo::workspace {
namespace {

constexpr const char* kMetaFile = "backup.json";
constexpr const char* kRealmFile = "vexlo-realm.json";

// A folder name from a release's version: letters, digits and . + - _ kept.
std::string safeName(const std::string& text) {
  // Keeps at most 64 characters, so "1.2/rc 3" becomes "1.2_rc_3". A leading '.' or an empty
  // result gets the prefix "release": ".." becomes "release..", "" becomes "release", so the name
  // is never "." or "..".
  std::string out;
  for (char c : text.substr(0, 64)) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out.empty() || out[0] == '.' ? "release" + out : out;
}

// The keys written here are the ones decodeMeta reads back.
std::string encodeMeta(const BackupInfo& info) {
  std::string out = "{\"release\":" + JsonStringLiteral(info.release);
  out += ",\"replaced_by\":" + JsonStringLiteral(info.replacedBy);
  out += ",\"created\":" + std::to_string(info.created);
  out += ",\"compose\":" + std::string(info.parts.compose ? "true" : "false");
  out += ",\"config\":" + std::string(info.parts.config ? "true" : "false");
  out += ",\"client_dir\":" + JsonStringLiteral(info.parts.clientDir) + "}\n";
  return out;
}

// The folder name comes from the caller, not from the record. A missing or non-integer "created"
// leaves 0, which sorts such a backup last in ListBackups.
Result<BackupInfo> decodeMeta(const std::string& name, std::string_view text) {
  VX_ASSIGN_OR_RETURN(auto doc, ParseJsonText(text));
  if (!doc.is_object()) return Fail("invalid JSON: a backup record must be an object");
  BackupInfo info;
  info.name = name;
  VX_TRY(ReadJsonString(doc, "release", info.release));
  VX_TRY(ReadJsonString(doc, "replaced_by", info.replacedBy));
  VX_TRY(ReadJsonBool(doc, "compose", info.parts.compose));
  VX_TRY(ReadJsonBool(doc, "config", info.parts.config));
  VX_TRY(ReadJsonString(doc, "client_dir", info.parts.clientDir));
  if (const auto* created = FindJsonKey(doc, "created"); created && created->is_number_integer())
    info.created = created->get<int64_t>();
  return info;
}

// Puts file `name` of `saved` into `target` under the same name: a hard link renamed
// into place, or a copy with the saved mode.
Status restoreFile(const DirHandle& saved, const DirHandle& target, const std::string& name) {
  // A target with the same inode and device is already a link to the saved file, so nothing is
  // done.
  struct stat from {
  }, to{};
  if (::fstatat(saved.fd.get(), name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(OsError("lstat", JoinPath(saved.path, name), errno));
  if (::fstatat(target.fd.get(), name.c_str(), &to, AT_SYMLINK_NOFOLLOW) == 0 && to.st_ino == from.st_ino &&
      to.st_dev == from.st_dev)
    return Ok();  // already the saved file
  std::random_device rd;
  // The temporary name is hidden, its base is cut to 200 characters, and it carries a random
  // suffix. The link is then renamed over the name, so the old target file is replaced rather than
  // rewritten, and other links to it keep their content.
  const std::string tmp = "." + name.substr(0, 200) + ".restore-" + std::to_string(rd());
  if (::linkat(saved.fd.get(), name.c_str(), target.fd.get(), tmp.c_str(), 0) == 0) {
    if (::renameat(target.fd.get(), tmp.c_str(), target.fd.get(), name.c_str()) == 0) return Ok();
    // errno is saved before unlinkat can overwrite it.
    int err = errno;
    ::unlinkat(target.fd.get(), tmp.c_str(), 0);
    return Fail(OsError("rename", JoinPath(target.path, name), err));
  }
  // Any linkat failure falls back to a copy that carries the saved file's permission bits.
  VX_ASSIGN_OR_RETURN(auto in, OpenFileAt(saved, name));
  return CopyIntoFileAt(in.get(), JoinPath(saved.path, name), target, name, from.st_mode & 07777, FileMode::Exactly);
}

// Makes `target` hold what `saved` holds: what the update added is removed (names in
// `spare` stay wherever they are), saved files come back.
Status syncFrom(const DirHandle& saved, const DirHandle& target, const std::vector<std::string>& spare) {
  // binary_search below needs ListAt to give the names sorted.
  VX_ASSIGN_OR_RETURN(auto savedNames, ListAt(saved));
  VX_ASSIGN_OR_RETURN(auto targetNames, ListAt(target));
  for (const auto& name : targetNames) {
    // Spared names are checked at every depth, so a spared name in a subfolder stays too.
    if (std::find(spare.begin(), spare.end(), name) != spare.end()) continue;
    if (!std::binary_search(savedNames.begin(), savedNames.end(), name)) VX_TRY(RemoveAt(target, name));
  }
  for (const auto& name : savedNames) {
    struct stat st {};
    if (::fstatat(saved.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(OsError("lstat", JoinPath(saved.path, name), errno));
    // Folders recurse, and missing target folders are created. Saved entries that are neither
    // folders nor regular files are not put back.
    if (S_ISDIR(st.st_mode)) {
      VX_ASSIGN_OR_RETURN(auto from, OpenDirBelow(saved, name));
      VX_ASSIGN_OR_RETURN(auto to, OpenDirBelow(target, name, Create::Yes));
      VX_TRY(syncFrom(from, to, spare));
    } else if (S_ISREG(st.st_mode)) {
      VX_TRY(restoreFile(saved, target, name));
    }
  }
  return Ok();
}

Result<DirHandle> openBackup(const std::string& installDir, const std::string& name, Create create) {
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  VX_ASSIGN_OR_RETURN(auto backups, OpenDirBelow(root, kBackupsFolder, create, 0700));
  return OpenDirBelow(backups, name, create, 0700);
}

}  // namespace

// Backups of the same release share a name, so RemoveAt first deletes the earlier one. Two
// versions that safeName maps alike also replace each other.
Result<BackupInfo> SaveBackup(const std::string& installDir, const BackupParts& parts, const std::string& release,
                              const std::string& replacedBy) {
  BackupInfo info{.name = safeName(release),
                  .release = release,
                  .replacedBy = replacedBy,
                  .created = static_cast<int64_t>(std::time(nullptr)),
                  .parts = parts};
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  VX_ASSIGN_OR_RETURN(auto backups, OpenDirBelow(root, kBackupsFolder, Create::Yes, 0700));
  VX_TRY(RemoveAt(backups, info.name));
  VX_ASSIGN_OR_RETURN(auto dir, OpenDirBelow(backups, info.name, Create::Yes, 0700));

  std::vector<std::string> files = {"config.json"};
  if (parts.compose) files.push_back("docker-compose.yaml");
  for (const auto& file : files) {
    // A missing file is skipped. Any other link failure falls back to a copy with mode 0600.
    if (::linkat(root.fd.get(), file.c_str(), dir.fd.get(), file.c_str(), 0) == 0) continue;
    if (errno == ENOENT) continue;
    VX_ASSIGN_OR_RETURN(auto in, OpenFileAt(root, file));
    VX_TRY(CopyIntoFileAt(in.get(), JoinPath(installDir, file), dir, file, 0600, FileMode::Exactly));
  }
  if (parts.config) {
    VX_ASSIGN_OR_RETURN(auto from, OpenDirBelow(root, "config", Create::Yes));
    VX_ASSIGN_OR_RETURN(auto to, OpenDirBelow(dir, "config", Create::Yes, 0700));
    // The realm file is never linked into the backup.
    VX_TRY(LinkTreeInto(from, to, {kRealmFile}));
  }
  if (!parts.clientDir.empty()) {
    VX_ASSIGN_OR_RETURN(auto from, OpenDir(parts.clientDir));
    VX_ASSIGN_OR_RETURN(auto to, OpenDirBelow(dir, "client", Create::Yes, 0700));
    VX_TRY(LinkTreeInto(from, to, {}));
  }
  // The record is written last. A folder left without it is skipped by ListBackups and cannot be
  // restored.
  VX_TRY(ReplaceFileAt(dir, kMetaFile, encodeMeta(info), 0600, FileMode::Exactly));
  return info;
}

Status RestoreBackup(const std::string& installDir, const std::string& name) {
  VX_ASSIGN_OR_RETURN(auto dir, openBackup(installDir, name, Create::No));
  VX_ASSIGN_OR_RETURN(auto meta, ReadFileAt(dir, kMetaFile));
  VX_ASSIGN_OR_RETURN(auto info, decodeMeta(name, meta));
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  if (info.parts.config) {
    VX_ASSIGN_OR_RETURN(auto from, OpenDirBelow(dir, "config"));
    VX_ASSIGN_OR_RETURN(auto to, OpenDirBelow(root, "config", Create::Yes));
    VX_TRY(syncFrom(from, to, {kRealmFile}));
  }
  if (!info.parts.clientDir.empty()) {
    VX_ASSIGN_OR_RETURN(auto from, OpenDirBelow(dir, "client"));
    // The client directory is the path kept in the record, and it must already exist.
    VX_ASSIGN_OR_RETURN(auto to, OpenDir(info.parts.clientDir));
    VX_TRY(syncFrom(from, to, {}));
  }
  if (info.parts.compose) VX_TRY(restoreFile(dir, root, "docker-compose.yaml"));
  // The record last: it says which release the directory holds.
  return restoreFile(dir, root, "config.json");
}

Result<std::vector<BackupInfo>> ListBackups(const std::string& installDir) {
  std::vector<BackupInfo> out;
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  // Any failure to open the backups folder, not only its absence, gives an empty list.
  auto backups = OpenDirBelow(root, kBackupsFolder);
  if (!backups) return out;
  VX_ASSIGN_OR_RETURN(auto names, ListAt(*backups));
  for (const auto& name : names) {
    auto dir = OpenDirBelow(*backups, name);
    if (!dir) continue;
    auto meta = ReadFileAt(*dir, kMetaFile);
    if (!meta) continue;
    auto info = decodeMeta(name, *meta);
    if (info) out.push_back(std::move(*info));
  }
  // Newest first. stable_sort keeps ListAt's order among equal times.
  std::stable_sort(out.begin(), out.end(),
                   [](const BackupInfo& a, const BackupInfo& b) { return a.created > b.created; });
  return out;
}

Status PruneBackups(const std::string& installDir, size_t keep) {
  VX_ASSIGN_OR_RETURN(auto all, ListBackups(installDir));
  if (all.size() <= keep) return Ok();
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  VX_ASSIGN_OR_RETURN(auto backups, OpenDirBelow(root, kBackupsFolder));
  // Everything from index keep onward is removed, that is, the oldest backups. keep 0 removes them
  // all.
  for (size_t i = keep; i < all.size(); ++i) VX_TRY(RemoveAt(backups, all[i].name));
  return Ok();
}

Status WriteJournal(const std::string& installDir, const Journal& journal) {
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  std::string text = "{\"from\":" + JsonStringLiteral(journal.from) + ",\"to\":" + JsonStringLiteral(journal.to) +
                     ",\"backup\":" + JsonStringLiteral(journal.backup) + "}\n";
  return ReplaceFileAt(root, kJournalFile, text, 0600, FileMode::Exactly);
}

Result<std::optional<Journal>> ReadJournal(const std::string& installDir) {
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  struct stat st {};
  // lstat first separates a journal that is absent, which gives nullopt, from one that cannot be
  // read, which is an error.
  if (::fstatat(root.fd.get(), kJournalFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<Journal>();
    return Fail(OsError("lstat", JoinPath(installDir, kJournalFile), errno));
  }
  VX_ASSIGN_OR_RETURN(auto text, ReadFileAt(root, kJournalFile));
  auto doc = ParseJsonText(text);
  if (!doc) return FailWrap(doc.error(), "reading " + JoinPath(installDir, kJournalFile));
  Journal journal;
  VX_TRY(ReadJsonString(*doc, "from", journal.from));
  VX_TRY(ReadJsonString(*doc, "to", journal.to));
  VX_TRY(ReadJsonString(*doc, "backup", journal.backup));
  return std::optional<Journal>(journal);
}

Status RemoveJournal(const std::string& installDir) {
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  VX_TRY(RemoveAt(root, kJournalFile));
  // The directory is synced so that the journal's removal reaches the disk.
  if (::fsync(root.fd.get()) != 0) return Fail(OsError("sync", installDir, errno));
  return Ok();
}

std::string UnfinishedUpdateLine(const Journal& journal) {
  return "The update from release " + journal.from + " to " + journal.to +
         " did not finish: run 'vexlo-cli update' to finish it or 'vexlo-cli rollback' to return to " + journal.from +
         ".";
}

}  // namespace vexlo::workspace
