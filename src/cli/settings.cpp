#include "cli/settings.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/strings.hpp"

namespace vexlo::cli {

const std::vector<OptionDef>& OptionTable() {
  static const std::vector<OptionDef> table = {
      {Opt::InstallDir, "install_dir", OptionKind::Text, "Installation directory (env VX_INSTALL_DIR)", ""},
      {Opt::Ssl, "ssl", OptionKind::Boolean, "Enable SSL for the installation (env VX_SSL)", "false"},
      {Opt::LetsEncrypt, "lets_encrypt", OptionKind::Boolean,
       "Use Let's Encrypt (only used when ssl is true) (env VX_LETS_ENCRYPT)", "true"},
      {Opt::LetsEncryptEmail, "lets_encrypt_email", OptionKind::Text,
       "Email for Let's Encrypt (optional) (env VX_LETS_ENCRYPT_EMAIL)", ""},
      {Opt::Domain, "domain", OptionKind::Text, "Domain name or IP for the installation (env VX_DOMAIN)", ""},
      {Opt::Minio, "minio", OptionKind::Boolean, "Install Minio (env VX_MINIO)", "true"},
      {Opt::Postgres, "postgres", OptionKind::Boolean, "Install Postgres (env VX_POSTGRES)", "true"},
      {Opt::Metrics, "metrics", OptionKind::Boolean, "Install Grafana, Prometheus, Loki metrics stack (env VX_METRICS)",
       "false"},
      {Opt::NonInteractive, "non-interactive", OptionKind::Boolean,
       "Enable non-interactive mode for the installation (env VX_NON_INTERACTIVE)", "false"},
  };
  return table;
}

OptionDef OptionWithDefault(Opt id, std::string defaultValue) {
  for (const auto& o : OptionTable()) {
    if (o.id != id) continue;
    OptionDef def = o;
    def.defaultValue = std::move(defaultValue);
    return def;
  }
  return {};  // every Opt has an entry
}

std::string EnvName(Opt id) {
  std::string name = "VX_";
  for (char c : OptionWithDefault(id, "").name) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string GetString(const Settings& settings, Opt id) {
  if (auto it = settings.commandLine.find(id); it != settings.commandLine.end()) return it->second;
  std::optional<std::string> env;
  if (settings.getenv) {
    env = settings.getenv(EnvName(id));
  } else if (const char* v = std::getenv(EnvName(id).c_str())) {
    env = std::string(v);
  }
  if (env && !env->empty()) return *env;
  if (auto it = settings.defaults.find(id); it != settings.defaults.end()) return it->second;
  return {};
}

bool GetBool(const Settings& settings, Opt id) { return ParseBoolWord(GetString(settings, id)).value_or(false); }

commands::InstallDirOptions ReadInstallDirOptions(const Settings& settings) {
  return {.installDir = GetString(settings, Opt::InstallDir), .nonInteractive = GetBool(settings, Opt::NonInteractive)};
}

commands::InstallOptions ReadInstallOptions(const Settings& settings) {
  return {.common = ReadInstallDirOptions(settings),
          .domain = GetString(settings, Opt::Domain),
          .letsEncryptEmail = GetString(settings, Opt::LetsEncryptEmail),
          .compose = {.Ssl = GetBool(settings, Opt::Ssl),
                      .LetsEncrypt = GetBool(settings, Opt::LetsEncrypt),
                      .Minio = GetBool(settings, Opt::Minio),
                      .Postgres = GetBool(settings, Opt::Postgres),
                      .Metrics = GetBool(settings, Opt::Metrics)}};
}

}  // namespace vexlo::cli
