/*
 * Prepares an install directory's config and data folders. PrepareConfigDirectory copies the
 * unpacked config tree into installDir/config, skipping the ignore list. It then walks the copy
 * with fixShellScripts, giving .sh files LF line ends and the script mode. GenerateDataDir creates
 * the data folders that the ComposeConfig choices need. CopyTraefikCertConfig copies
 * config/traefik/dynamic_conf.yaml into data/traefik, creating that folder first.
 */
#include "workspace/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/safe_files.hpp"
#include "platform/terminal.hpp"

namespace vexlo::workspace {

namespace {

// Drops a CR only when an LF follows it, so a lone CR stays: "a\r\r\nb" becomes "a\r\nb".
std::string withLfLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Every regular "*.sh" file below `dir` becomes executable with LF line ends. Links
// are left alone on purpose (following one would change a file outside config/), and
// so are folders that happen to be named "*.sh". A file that changes is replaced, not
// rewritten in place, so a backup's hard link keeps the old one.
Status fixShellScripts(const DirHandle& dir, mode_t scriptMode) {
  VX_ASSIGN_OR_RETURN(auto names, ListAt(dir));
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(OsError("lstat", JoinPath(dir.path, name), errno));
    if (S_ISDIR(st.st_mode)) {
      VX_ASSIGN_OR_RETURN(auto sub, OpenDirBelow(dir, name));
      VX_TRY(fixShellScripts(sub, scriptMode));
      continue;
    }
    if (!S_ISREG(st.st_mode) || !std::string_view(name).ends_with(".sh")) continue;
    VX_ASSIGN_OR_RETURN(auto text, ReadFileAt(dir, name));
    std::string fixed = withLfLineEnds(text);
    // A script that already has LF line ends and the wanted mode is not replaced.
    if (fixed == text && (st.st_mode & 07777) == scriptMode) continue;
    VX_TRY(ReplaceFileAt(dir, name, fixed, scriptMode, FileMode::Exactly));
  }
  return Ok();
}

Status makeDataDir(const std::string& installDir, std::string_view relative) {
  return MakeDirAll(JoinPath(installDir, relative), 0777);
}

}  // namespace

Status PrepareConfigDirectory(const Io& io, const std::string& tempDir, const std::string& installDir,
                              const std::vector<std::string>& ignoreList) {
  const std::string src = tempDir + "/config";
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  VX_ASSIGN_OR_RETURN(auto dst, OpenDirBelow(root, "config", Create::Yes, 0755));
  WriteLine(io.term, "Copying configuration files to installation directory...");
  struct stat info {};
  // A missing source fails here with a stat error that names the source path.
  if (::stat(src.c_str(), &info) != 0) return Fail(OsError("stat", src, errno));
  VX_ASSIGN_OR_RETURN(auto from, OpenDir(src));
  VX_TRY(CopyTreeInto(from, dst, ignoreList));
  // The script mode is 0755 less the umask: 0755 under umask 022, 0700 under umask 077.
  return fixShellScripts(dst, 0755 & ~CurrentUmask());
}

Status GenerateDataDir(const std::string& installDir, const ComposeConfig& config) {
  VX_TRY(makeDataDir(installDir, "data"));
  VX_TRY(makeDataDir(installDir, "data/traefik"));
  // Certificate files are only kept locally with SSL when Let's Encrypt is not used.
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
  VX_ASSIGN_OR_RETURN(auto root, OpenDir(installDir));
  // Opened element by element without following a link; a failure names the file.
  const std::string source = JoinPath(installDir, "config/traefik/dynamic_conf.yaml");
  auto in = OpenDirBelow(root, "config/traefik").and_then([](const DirHandle& dir) {
    return OpenFileAt(dir, "dynamic_conf.yaml");
  });
  if (!in) {
    const std::string& why = in.error().message;
    // The message keeps its text from the last ": " onward, after the full source path.
    return Fail("open " + source + why.substr(why.rfind(": ")));
  }
  VX_ASSIGN_OR_RETURN(auto to, OpenDirBelow(root, "data/traefik"));
  // The copy is requested with mode 0666.
  return CopyIntoFileAt(in->get(), source, to, "dynamic_conf.yaml", 0666);
}

}  // namespace vexlo::workspace
