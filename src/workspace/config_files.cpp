#include "workspace/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/terminal.hpp"
#include "workspace/tree_walk.hpp"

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
    auto text = ReadFile(e.path);
    if (!text) return Fail(text.error());
    std::string fixed = withLfLineEnds(*text);
    if (fixed == *text) return Ok();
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

Status CopyDir(const std::string& src, const std::string& dst, const std::vector<std::string>& ignoreList) {
  struct stat info {};
  if (::stat(src.c_str(), &info) != 0) return Fail(OsError("stat", src, errno));
  VX_TRY(MakeDirAll(dst, info.st_mode & 0777));
  auto names = ListDirSorted(src);
  if (!names) return Fail(names.error());
  for (const auto& name : *names) {
    if (Interrupted()) return Fail("interrupted");
    if (std::find(ignoreList.begin(), ignoreList.end(), name) != ignoreList.end()) continue;
    const std::string from = JoinPath(src, name);
    const std::string to = JoinPath(dst, name);
    struct stat entry {};
    if (::stat(from.c_str(), &entry) != 0) return Fail(OsError("stat", from, errno));
    if (S_ISDIR(entry.st_mode)) {
      VX_TRY(CopyDir(from, to, ignoreList));
    } else {
      VX_TRY(copyFile(from, to));
    }
  }
  return Ok();
}

Status copyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(OsError("open", src, errno));
  int out = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return Fail(OsError("open", dst, err));
  }
  Status result = Ok();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Fail(OsError("read", src, errno));
      break;
    }
    if (n == 0) break;
    result = WriteAll(out, std::string_view(buf, static_cast<size_t>(n)), dst);
    if (!result) break;
  }
  ::close(out);
  ::close(in);
  return result;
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
