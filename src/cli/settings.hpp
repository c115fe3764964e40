// Settings of the running command: command line, else a non-empty VX_ variable,
// else the command's default.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::cli {

struct Settings {
  // Options the command line set, with the text typed (a lone boolean option: "true").
  std::map<std::string, std::string> commandLine;
  // The running command's defaults ("true"/"false" for booleans).
  std::map<std::string, std::string> defaults;
  // Environment lookup; nullopt when unset. Defaults to the process environment.
  std::function<std::optional<std::string>(const std::string&)> getenv;
};

// "VX_" + the key in upper case, other characters kept ("VX_NON-INTERACTIVE").
std::string EnvName(const std::string& key);

// The setting as text, untrimmed.
std::string GetString(const Settings& settings, const std::string& key);

// The setting as a boolean: 1 t T TRUE true True are true; anything else is false.
bool GetBool(const Settings& settings, const std::string& key);

// Whether a text is one of the accepted boolean forms.
bool IsBoolText(const std::string& text);

// The install directory: the given one unchanged, else an error in non-interactive
// mode, else the answer to the "Enter install directory: " prompt.
[[nodiscard]] Result<std::string> ValidateDefault(const Io& io, bool nonInteractive, const std::string& installDir);

}  // namespace vexlo::cli
