// Backups of what an update changes, and the journal that marks an update under way.
//
// A backup is a folder below <install dir>/.vx_backups holding backup.json (what it is)
// and the saved files: config.json, docker-compose.yaml, config/ (never the realm
// file) and client/ (the client update files). Files are hard links where the file
// system allows; every write of an update replaces files by rename, so a link keeps
// the old content. .env, the realm file and the data folders are never saved: an
// update does not change them.
//
// The journal <install dir>/.vx_update.json is written before an update's first change
// and removed after its last: while it exists, the directory may hold a mix of two
// releases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace vexlo::workspace {

inline constexpr const char* kBackupsFolder = ".vx_backups";
inline constexpr const char* kJournalFile = ".vx_update.json";

// What a backup holds besides config.json.
struct BackupParts {
  bool compose = false;   // docker-compose.yaml
  bool config = false;    // the config folder
  std::string clientDir;  // the client update directory; empty: not saved
};

struct BackupInfo {
  std::string name;        // folder name below .vx_backups
  std::string release;     // the release whose files it holds
  std::string replacedBy;  // the release the update brought
  int64_t created = 0;     // seconds since the epoch
  BackupParts parts;
};

struct Journal {
  std::string from;    // the release before the update
  std::string to;      // the release being installed
  std::string backup;  // the backup folder's name
};

// Saves config.json and `parts` of installDir into a new backup (a backup of the same
// release made before is replaced) and returns what it made.
[[nodiscard]] Result<BackupInfo> SaveBackup(const std::string& installDir, const BackupParts& parts,
                                            const std::string& release, const std::string& replacedBy);

// Puts the saved files of backup `name` back, byte for byte: files the update added to
// the saved folders are removed, changed and removed ones come back. The realm file
// and everything not saved stay as they are.
[[nodiscard]] Status RestoreBackup(const std::string& installDir, const std::string& name);

// The backups, newest first; unreadable ones are skipped.
[[nodiscard]] Result<std::vector<BackupInfo>> ListBackups(const std::string& installDir);

// Removes all but the `keep` newest backups.
[[nodiscard]] Status PruneBackups(const std::string& installDir, size_t keep);

[[nodiscard]] Status WriteJournal(const std::string& installDir, const Journal& journal);
// nullopt when there is none.
[[nodiscard]] Result<std::optional<Journal>> ReadJournal(const std::string& installDir);
[[nodiscard]] Status RemoveJournal(const std::string& installDir);

// The one line that tells about an update that did not finish.
std::string UnfinishedUpdateLine(const Journal& journal);

}  // namespace vexlo::workspace
