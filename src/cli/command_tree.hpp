// The command tree: names, descriptions, options with their defaults, and the flow
// each command runs.
#pragma once

#include <string>
#include <vector>

#include "cli/settings.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::cli {

enum class OptionKind { Text, Boolean };

struct OptionDef {
  std::string name;  // also the setting key
  OptionKind kind;
  std::string help;
  std::string defaultValue;  // "" for text, "true"/"false" for booleans
};

enum class DockerCheck { No, Yes };

using Flow = Status (*)(const Io&, const Settings&);

struct CommandDef {
  std::string name;
  std::string shortDescription;
  std::string longDescription;
  std::vector<OptionDef> options;
  DockerCheck dockerCheck;
  std::string errorPrefix;
  Flow flow;
};

// The six commands in registration order.
const std::vector<CommandDef>& Commands();

// Every command name, the parser's help and completion included, sorted.
std::vector<std::string> AllCommandNames();

std::string RootLongDescription();
std::string VersionText();  // "<version>, commit: <revision>"

// Help texts, usage and completion scripts.
std::string RootHelp();
std::string CommandHelp(const CommandDef& cmd);
std::string CommandUsage(const CommandDef& cmd);
std::string RootUsage();
std::string HelpCommandHelp();
std::string CompletionHelp();
// Empty when the shell is not one of bash, zsh, fish, powershell.
std::string CompletionScript(const std::string& shell);

}  // namespace vexlo::cli
