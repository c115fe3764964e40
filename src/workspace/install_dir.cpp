#include "workspace/install_dir.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "platform/files.hpp"

namespace vexlo::workspace {

namespace {

// Whether the directory holds an entry other than "." and "..".
Result<bool> hasEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(OsError("open", dir, errno));
  bool any = false;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(OsError("readdirent", dir, err));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    any = true;
    break;
  }
  if (any) ::closedir(d);
  return any;
}

}  // namespace

Status CheckAndPrepareInstallDir(const std::string& installDir, CheckEmpty checkEmpty) {
  if (installDir.empty()) {
    return Fail(Wrap(OsError("mkdir", installDir, ENOENT), "failed to create install directory"));
  }
  auto kind = StatKind(installDir);
  if (!kind) return FailWrap(kind.error(), "failed to access install directory");
  if (*kind == FileKind::Missing) {
    if (auto st = MakeDirAll(installDir, 0755); !st) {
      return FailWrap(st.error(), "failed to create install directory");
    }
    return Ok();
  }
  if (*kind != FileKind::Directory) return Fail("install path exists but is not a directory");
  auto any = hasEntries(installDir);
  if (!any) return FailWrap(any.error(), "failed to read install directory");
  if (checkEmpty == CheckEmpty::Yes && *any) return Fail("install directory is not empty");
  return Ok();
}

}  // namespace vexlo::workspace
