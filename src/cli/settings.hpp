// The options of the commands and the settings they resolve to: command line, else
// a non-empty VX_ variable, else the command's default. The option table here is the
// only place that knows the options' names.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/options.hpp"

namespace vexlo::cli {

enum class Opt { InstallDir, NonInteractive, Domain, Ssl, LetsEncrypt, LetsEncryptEmail, Minio, Postgres, Metrics };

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

struct Settings {
  // Options the command line set, with the text typed (a lone boolean option: "true").
  std::map<Opt, std::string> commandLine;
  // The running command's defaults ("true"/"false" for booleans).
  std::map<Opt, std::string> defaults;
  // Environment lookup; nullopt when unset. Defaults to the process environment.
  std::function<std::optional<std::string>(const std::string&)> getenv;
};

// "VX_" + the option's name in upper case, other characters kept ("VX_NON-INTERACTIVE").
std::string EnvName(Opt id);

// The setting as text, untrimmed.
std::string GetString(const Settings& settings, Opt id);

// The setting as a boolean: 1 t T TRUE true True are true; anything else is false.
bool GetBool(const Settings& settings, Opt id);

// The typed options of the commands.
commands::InstallDirOptions ReadInstallDirOptions(const Settings& settings);
commands::InstallOptions ReadInstallOptions(const Settings& settings);

}  // namespace vexlo::cli
