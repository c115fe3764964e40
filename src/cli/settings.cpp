/*
 * Holds the option table and resolves option values. Each lookup tries the command line first,
 * then the first non-empty of the option's environment variables, then the running command's
 * default. Names are compared with '-' and '_' treated as the same character, both for
 * command-line spellings and for variable names. CheckVariables rejects boolean variables that do
 * not hold an accepted word before a command runs. The Read* functions turn a Settings into the
 * command layer's typed option structs.
 */
#include "cli/settings.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/strings.hpp"

namespace vexlo::cli {
namespace {

// The name as the parser compares it: '-' read as '_'.
std::string comparable(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// The value of the first non-empty variable of the option, with the variable's name.
std::optional<std::pair<std::string, std::string>> readVariable(const Settings& settings, Opt id) {
  // The names are tried in EnvNames order, so an empty VX_NON_INTERACTIVE falls through to
  // VX_NON-INTERACTIVE.
  for (const auto& name : EnvNames(id)) {
    std::optional<std::string> env;
    // When a lookup function is set, it replaces the process environment entirely.
    if (settings.getenv) {
      env = settings.getenv(name);
    } else if (const char* v = std::getenv(name.c_str())) {
      env = std::string(v);
    }
    // A variable holding an empty value counts as unset.
    if (env && !env->empty()) return std::make_pair(name, *env);
  }
  return std::nullopt;
}

}  // namespace

const std::vector<OptionDef>& OptionTable() {
  // The table is built once, on the first call; the Opt order of its entries sets the order in
  // which options are listed.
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
      {Opt::Json, "json", OptionKind::Boolean,
       "Print the result as one JSON object; implies non-interactive mode (env VX_JSON)", "false"},
      {Opt::ExitCode, "exit-code", OptionKind::Boolean,
       "Exit with code 2 when a newer release is available (env VX_EXIT_CODE)", "false"},
      {Opt::SkipUpdateCheck, "skip-update-check", OptionKind::Boolean,
       "Run without checking for a newer release of this tool (env VX_SKIP_UPDATE_CHECK)", "false"},
  };
  return table;
}

// The result is a copy of the table entry with only the default replaced; the table itself is
// never changed.
OptionDef OptionWithDefault(Opt id, std::string defaultValue) {
  for (const auto& o : OptionTable()) {
    if (o.id != id) continue;
    OptionDef def = o;
    def.defaultValue = std::move(defaultValue);
    return def;
  }
  return {};  // every Opt has an entry
}

bool NamesOption(std::string_view typed, const OptionDef& option) {
  // For example, "non_interactive" names "non-interactive", and "install-dir" names "install_dir".
  return comparable(typed) == comparable(option.name);
}

std::vector<std::string> OptionSpellings(const OptionDef& option) {
  std::string other = option.name;
  for (char& c : other) {
    if (c == '_')
      c = '-';
    else if (c == '-')
      c = '_';
  }
  // "ssl" has no character to swap and gives one spelling; "install_dir" gives "install_dir" and
  // "install-dir".
  if (other == option.name) return {option.name};
  return {option.name, other};
}

bool ResemblesOption(std::string_view typed, const OptionDef& option) {
  const std::string a = comparable(typed), b = comparable(option.name);
  // An empty name resembles nothing; without this check it would be a prefix of every option name.
  if (a.empty()) return false;
  // "instal_dir" is one edit from "install_dir", and "dom" is a prefix of "domain".
  return EditDistance(a, b) <= 2 || b.rfind(a, 0) == 0;
}

std::vector<std::string> EnvNames(Opt id) {
  const std::string name = OptionWithDefault(id, "").name;
  std::string upper = "VX_";
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // For "non-interactive" the upper-case form is "VX_NON-INTERACTIVE", whose comparable form
  // "VX_NON_INTERACTIVE" comes first, with the hyphen form added as a second name; "ssl" gives
  // only "VX_SSL".
  std::vector<std::string> names = {comparable(upper)};
  if (upper != names.front()) names.push_back(upper);
  return names;
}

std::string EnvName(Opt id) { return EnvNames(id).front(); }

std::string GetString(const Settings& settings, Opt id) {
  // A command-line entry wins even when it is the empty text stored for "--name=".
  if (auto it = settings.commandLine.find(id); it != settings.commandLine.end()) return it->second;
  if (auto env = readVariable(settings, id)) return env->second;
  if (auto it = settings.defaults.find(id); it != settings.defaults.end()) return it->second;
  return {};
}

// Text that ParseBoolWord does not accept, including an empty setting, reads as false.
bool GetBool(const Settings& settings, Opt id) { return ParseBoolWord(GetString(settings, id)).value_or(false); }

Status CheckVariables(const Settings& settings) {
  for (const auto& option : OptionTable()) {
    // Only the running command's booleans are checked, and those set on the command line are
    // skipped, since their variables are never read.
    if (option.kind != OptionKind::Boolean || !settings.defaults.contains(option.id)) continue;
    if (settings.commandLine.contains(option.id)) continue;
    auto env = readVariable(settings, option.id);
    // A variable that is absent or empty, or that holds an accepted word, passes the check.
    if (!env || ParseBoolWord(env->second)) continue;
    // The error names the variable actually read, which may be the hyphen spelling.
    return Fail("invalid value \"" + EscapeControls(env->second) + "\" for " + env->first + ": accepted values are " +
                JoinText(BoolWords(), ", "));
  }
  return Ok();
}

commands::InstallDirOptions ReadInstallDirOptions(const Settings& settings) {
  // Every command that takes these options resolves the directory and non-interactive mode in the
  // same way.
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

commands::CheckUpdateOptions ReadCheckUpdateOptions(const Settings& settings) {
  commands::CheckUpdateOptions options{.common = ReadInstallDirOptions(settings), .json = GetBool(settings, Opt::Json)};
  // A JSON document is read by a program, which answers no questions.
  if (options.json) options.common.nonInteractive = true;
  return options;
}

commands::StatusOptions ReadStatusOptions(const Settings& settings) {
  commands::StatusOptions options{.common = ReadInstallDirOptions(settings),
                                  .json = GetBool(settings, Opt::Json),
                                  .checkRelease = !GetBool(settings, Opt::SkipUpdateCheck)};
  if (options.json) options.common.nonInteractive = true;
  return options;
}

}  // namespace vexlo::cli
