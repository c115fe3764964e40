// The command tree: names, descriptions, options with their defaults, and the flow
// each command runs.
#pragma once

#include <string>
#include <vector>

#include "cli/settings.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::cli {

enum class DockerCheck { No, Yes };

// Runs the command's work; the exit code when it ran to its end (0, or what the command
// reports with one: status 1 when something is wrong, check_update --exit-code 2).
using Flow = Result<int> (*)(const Io&, const Settings&);

struct CommandDef {
  std::string name;
  std::string shortDescription;
  std::string longDescription;
  std::vector<OptionDef> options;
  DockerCheck dockerCheck;
  std::string errorPrefix;
  Flow flow;
};

// The commands in registration order.
const std::vector<CommandDef>& Commands();

// A command's name and one-line description, as the command lists show them.
struct Line {
  std::string left;
  std::string right;
};

// Every command with its one-line description, the parser's help and completion
// included, sorted by name.
std::vector<Line> CommandLines();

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

}  // namespace vexlo::cli
