/*
 * Makes sure an install directory exists and is usable, and judges whether other local users could
 * change or read it. CheckAndPrepareInstallDir either creates a missing path, first noting the
 * outermost missing folder so an undo can remove it, or requires an existing directory it can
 * list. The other two functions only stat paths and report modes through modeText.
 */
#include "workspace/install_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_tree.hpp"
#include "platform/files.hpp"

namespace vexlo::workspace {
namespace {

// Drops the file-type bits and keeps the permission, set-id and sticky bits, so a directory of
// mode 040755 prints as "0755".
std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The parent of a cleaned absolute path; "/" for "/".
std::string parentOf(const std::string& path) {
  // For "/srv" the slash is at index 0 and the parent is "/"; a path with no slash at all also
  // yields "/".
  auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

Result<PreparedInstallDir> CheckAndPrepareInstallDir(const std::string& installDir, CheckEmpty checkEmpty) {
  if (installDir.empty()) {
    return Fail(Wrap(OsError("mkdir", installDir, ENOENT), "failed to create install directory"));
  }
  auto kind = StatKind(installDir);
  if (!kind) return FailWrap(kind.error(), "failed to access install directory");
  PreparedInstallDir prepared;
  if (*kind == FileKind::Missing) {
    // The outermost missing folder is the one to remove if the install is undone.
    std::string top = AbsolutePath(installDir);
    // This walk must run before anything is made, because afterwards every folder exists. For
    // /srv/a/b with only /srv present, top becomes /srv/a; a stat error also ends the walk.
    for (std::string up = parentOf(top); up != "/"; up = parentOf(up)) {
      auto upKind = StatKind(up);
      if (!upKind || *upKind != FileKind::Missing) break;
      top = up;
    }
    const std::string clean = CleanPath(installDir);
    // A bare name such as "stack" has no parent to make, and parentOf would give "/" for it.
    auto parent = clean.find('/') == std::string::npos ? std::string() : parentOf(clean);
    if (!parent.empty() && parent != "/") {
      if (auto st = MakeDirAll(parent, 0755); !st) return FailWrap(st.error(), "failed to create install directory");
    }
    if (::mkdir(clean.c_str(), 0750) != 0) {
      return FailWrap(OsError("mkdir", installDir, errno), "failed to create install directory");
    }
    prepared.createdTop = top;
    return prepared;
  }
  if (*kind != FileKind::Directory) return Fail("install path exists but is not a directory");
  // The directory is listed even with CheckEmpty::No, so an unreadable directory is refused up
  // front.
  auto entries = ListDirSorted(installDir);
  if (!entries) return FailWrap(entries.error(), "failed to read install directory");
  if (checkEmpty == CheckEmpty::Yes && !entries->empty()) return Fail("install directory is not empty");
  return prepared;
}

Status CheckInstallDirOwnership(const std::string& installDir) {
  struct stat st {};
  if (::stat(installDir.c_str(), &st) != 0) return Ok();  // missing: made by this run
  if (st.st_uid != ::geteuid()) {
    return Fail("install directory " + installDir + " is owned by user " + std::to_string(st.st_uid) + " (mode " +
                modeText(st.st_mode) + "), not by the user running this tool");
  }
  // The others' write bit picks the wording: 0777 reports other users, 0775 reports its group.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return Fail("install directory " + installDir + " is writable by " +
                ((st.st_mode & S_IWOTH) ? "other users" : "its group") + " (mode " + modeText(st.st_mode) +
                "): make it writable by its owner only, for example with chmod go-w " + installDir);
  }
  // Every folder above it: one that others may write without the sticky bit lets them
  // put another folder in its place.
  std::string path = AbsolutePath(installDir);
  while (path != "/") {
    path = parentOf(path);
    struct stat up {};
    if (::stat(path.c_str(), &up) != 0) continue;
    // A sticky bit stops others from replacing entries they do not own, so mode 1777 passes and
    // 0777 fails. Folders that cannot be stat'ed are skipped, and "/" is checked last.
    if ((up.st_mode & S_IWOTH) && !(up.st_mode & S_ISVTX)) {
      return Fail("install directory " + installDir + " is below " + path + ", which other users may change (mode " +
                  modeText(up.st_mode) + ")");
    }
  }
  return Ok();
}

std::string InstallDirExposure(const std::string& installDir) {
  struct stat st {};
  // Either the read or the search bit for others triggers the warning: 0755 warns and 0750 does
  // not. A failed stat gives no warning.
  if (::stat(installDir.c_str(), &st) != 0 || !(st.st_mode & (S_IROTH | S_IXOTH))) return {};
  return "Warning: other users may read " + installDir + " (mode " + modeText(st.st_mode) +
         "), which holds secrets; restrict it with: chmod o-rwx " + installDir;
}

}  // namespace vexlo::workspace
