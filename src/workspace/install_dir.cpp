#include "workspace/install_dir.hpp"

#include <cerrno>

#include "platform/file_tree.hpp"
#include "platform/files.hpp"

namespace vexlo::workspace {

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
  auto entries = ListDirSorted(installDir);
  if (!entries) return FailWrap(entries.error(), "failed to read install directory");
  if (checkEmpty == CheckEmpty::Yes && !entries->empty()) return Fail("install directory is not empty");
  return Ok();
}

}  // namespace vexlo::workspace
