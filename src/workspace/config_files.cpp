#include "workspace/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "platform/terminal.hpp"

namespace vexlo::workspace {

namespace {

std::string withLfLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Every regular "*.sh" file below root becomes executable with LF line ends. Links
// are left alone on purpose (following one would change a file outside config/), and
// so are folders that happen to be named "*.sh".
Status fixShellScripts(const std::string& root) {
  const mode_t scriptMode = 0755 & ~CurrentUmask();
  return WalkTree(root, [&](const WalkEntry& e) -> Status {
    if (!S_ISREG(e.info.st_mode) || !std::string_view(e.path).ends_with(".sh")) return Ok();
    if (::chmod(e.path.c_str(), scriptMode) != 0) return Fail(OsError("chmod", e.path, errno));
    VX_ASSIGN_OR_RETURN(auto text, ReadFile(e.path));
    std::string fixed = withLfLineEnds(text);
    if (fixed == text) return Ok();
    return WriteFile(e.path, fixed, scriptMode);
  });
}

Status makeDataDir(const std::string& installDir, std::string_view relative) {
  return MakeDirAll(JoinPath(installDir, relative), 0777);
}

}  // namespace

Status PrepareConfigDirectory(const Io& io, const std::string& tempDir, const std::string& installDir,
                              const std::vector<std::string>& ignoreList) {
  const std::string src = tempDir + "/config";
  const std::string dst = installDir + "/config";
  VX_TRY(MakeDirAll(dst, 0755));
  WriteLine(io.term, "Copying configuration files to installation directory...");
  VX_TRY(CopyDir(src, dst, ignoreList));
  return fixShellScripts(dst);
}

Status GenerateDataDir(const std::string& installDir, const ComposeConfig& config) {
  VX_TRY(makeDataDir(installDir, "data"));
  VX_TRY(makeDataDir(installDir, "data/traefik"));
  if (config.Ssl && !config.LetsEncrypt) VX_TRY(makeDataDir(installDir, "data/traefik/certs"));
  VX_TRY(makeDataDir(installDir, "data/vx_backend/sessions"));
  VX_TRY(makeDataDir(installDir, "data/vx_backend/updates"));
  if (config.Minio) VX_TRY(makeDataDir(installDir, "data/minio"));
  if (config.Postgres) VX_TRY(makeDataDir(installDir, "data/postgres"));
  if (config.Metrics) {
    VX_TRY(makeDataDir(installDir, "data/grafana"));
    VX_TRY(makeDataDir(installDir, "data/prometheus"));
    VX_TRY(makeDataDir(installDir, "data/loki"));
  }
  return Ok();
}

Status CopyTraefikCertConfig(const std::string& installDir) {
  VX_TRY(makeDataDir(installDir, "data/traefik"));
  return copyFile(JoinPath(installDir, "config/traefik/dynamic_conf.yaml"),
                  JoinPath(installDir, "data/traefik/dynamic_conf.yaml"));
}

}  // namespace vexlo::workspace
