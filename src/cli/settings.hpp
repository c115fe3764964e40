// The options of the commands and the settings they resolve to: command line, else
// a non-empty VX_ variable, else the command's default. The option table here is the
// only place that knows the options' names.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/options.hpp"
#include "platform/error.hpp"

namespace vexlo::cli {

enum class Opt {
  InstallDir,
  NonInteractive,
  Domain,
  Ssl,
  LetsEncrypt,
  LetsEncryptEmail,
  Minio,
  Postgres,
  Metrics,
  SkipUpdateCheck,
  Json,
  ExitCode,
};

enum class OptionKind { Text, Boolean };

struct OptionDef {
  Opt id;
  std::string name;  // "--" + name on the command line
  OptionKind kind;
  std::string help;
  std::string defaultValue;  // "" for text, "true"/"false" for booleans
};

// Every option, in the order the commands list them.
const std::vector<OptionDef>& OptionTable();

// The table's entry for `id` with the given default.
OptionDef OptionWithDefault(Opt id, std::string defaultValue);

// Whether a name typed on the command line (without "--") names the option: '_' and
// '-' are the same character here, so "install-dir" names "install_dir".
bool NamesOption(std::string_view typed, const OptionDef& option);

// The spellings of the option's name the command line takes: the table's, then the
// same with '_' and '-' swapped where that differs ("install_dir", "install-dir").
std::vector<std::string> OptionSpellings(const OptionDef& option);

// Whether `typed` is close to the option's name (a typo, or the start of it), for
// "did you mean" suggestions.
bool ResemblesOption(std::string_view typed, const OptionDef& option);

struct Settings {
  // Options the command line set, with the text typed (a lone boolean option: "true").
  std::map<Opt, std::string> commandLine;
  // The running command's defaults ("true"/"false" for booleans).
  std::map<Opt, std::string> defaults;
  // Environment lookup; nullopt when unset. Defaults to the process environment.
  std::function<std::optional<std::string>(const std::string&)> getenv;
};

// The variables an option is read from, first match wins: "VX_" + the name in upper
// case with '-' written as '_' ("VX_NON_INTERACTIVE"), then, for a name holding a
// hyphen, the same with the hyphen kept ("VX_NON-INTERACTIVE").
std::vector<std::string> EnvNames(Opt id);

// The first of EnvNames: the variable the help and the README name.
std::string EnvName(Opt id);

// The setting as text, untrimmed.
std::string GetString(const Settings& settings, Opt id);

// The setting as a boolean: 1 t T TRUE true True are true; anything else is false.
// CheckVariables keeps anything else from reaching here.
bool GetBool(const Settings& settings, Opt id);

// Every boolean option of the running command (the keys of `defaults`) that is read
// from a variable must hold one of the accepted words; otherwise the error names the
// variable, its value and the words.
[[nodiscard]] Status CheckVariables(const Settings& settings);

// The typed options of the commands.
commands::InstallDirOptions ReadInstallDirOptions(const Settings& settings);
commands::InstallOptions ReadInstallOptions(const Settings& settings);
commands::CheckUpdateOptions ReadCheckUpdateOptions(const Settings& settings);
commands::StatusOptions ReadStatusOptions(const Settings& settings);

}  // namespace vexlo::cli
