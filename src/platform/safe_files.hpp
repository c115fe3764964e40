// Writes below a folder that others may change (a container's bind mount, say): every
// path element is opened from its parent's descriptor without following links, and a
// file is written under a temporary name and renamed over the old entry, so a link
// standing there is replaced, never followed, and a hard link to the old file (a
// backup) keeps the old content.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace vexlo {

// An open folder and its path (for messages).
struct DirHandle {
  UniqueFd fd;
  std::string path;
};

enum class Create { No, Yes };

// Opens `path` as given (the administrator's own path: links in it are followed).
// With Create::Yes missing folders are made (mode less the umask), parents included.
[[nodiscard]] Result<DirHandle> OpenDir(const std::string& path, Create create = Create::No, mode_t mode = 0755);

// Opens the folder `rel` (one or more elements) below `dir`, element by element, never
// through a link. With Create::Yes a missing folder is made (mode less the umask) and a
// link standing where a folder belongs is replaced by a new folder; a file there fails
// as mkdir would ("mkdir <path>: not a directory").
[[nodiscard]] Result<DirHandle> OpenDirBelow(const DirHandle& dir, std::string_view rel, Create create = Create::No,
                                             mode_t mode = 0755);

enum class FileMode {
  KeepExisting,  // an existing regular file's mode and owner; `mode` less the umask for a new one
  Exactly,       // `mode` as given
};

// Replaces the entry `name` of `dir` with a regular file holding `data` (flushed to disk
// before the rename). A folder standing there fails.
[[nodiscard]] Status ReplaceFileAt(const DirHandle& dir, const std::string& name, std::string_view data, mode_t mode,
                                   FileMode rule = FileMode::KeepExisting);

// The same with the content read from `src` to its end.
[[nodiscard]] Status CopyIntoFileAt(int src, const std::string& srcPath, const DirHandle& dir, const std::string& name,
                                    mode_t mode, FileMode rule = FileMode::KeepExisting);

// Opens the regular file `name` of `dir` for reading; a link there fails.
[[nodiscard]] Result<UniqueFd> OpenFileAt(const DirHandle& dir, const std::string& name);

// Reads the regular file `name` of `dir` whole, never through a link.
[[nodiscard]] Result<std::string> ReadFileAt(const DirHandle& dir, const std::string& name);

// Removes `name` from `dir` with everything below it; links are removed as links and
// never entered. A missing entry is success.
[[nodiscard]] Status RemoveAt(const DirHandle& dir, const std::string& name);

// Names in `dir` (without "." and ".."), sorted.
[[nodiscard]] Result<std::vector<std::string>> ListAt(const DirHandle& dir);

// Copies the tree below `src` into `dst`, adding and replacing, never deleting;
// entries named in ignoreList are skipped at every depth. Folders are made with their
// source's permission bits (less the umask), files with FileMode::KeepExisting.
// Links in the source are followed (it is the tool's own unpacked package); nothing
// in the destination is followed. Each file is on disk before it takes its name; the
// files of a folder are flushed and renamed in batches, so a failure or an interrupt
// (noticed between entries) leaves out the files of the unfinished batch.
[[nodiscard]] Status CopyTreeInto(const DirHandle& src, const DirHandle& dst,
                                  const std::vector<std::string>& ignoreList);

// Moves the tree below `src` into `dst` as CopyTreeInto would copy it (same modes, same
// batches, nothing in `dst` followed), renaming regular files instead of copying them
// where both are on one file system; the moved files are gone from `src`. For a source
// that is not needed afterwards (the unpacked package).
[[nodiscard]] Status MoveTreeInto(const DirHandle& src, const DirHandle& dst);

// Makes `dst` a copy of the tree below `src` for keeping: regular files hard-linked
// where the file system allows, copied otherwise (mode kept); folders made 0700;
// links and other entries skipped. Nothing on either side is followed.
[[nodiscard]] Status LinkTreeInto(const DirHandle& src, const DirHandle& dst,
                                  const std::vector<std::string>& ignoreList);

}  // namespace vexlo
