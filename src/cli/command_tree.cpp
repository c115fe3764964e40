/*
 * Builds the program's command table and renders the help and usage texts from it. Each CommandDef
 * pairs its descriptions and option list with a flow adapter. The adapter reads typed options from
 * Settings, calls the matching commands:: function and turns a completed run into an exit code.
 * Commands() builds the table once; the listing, name and help functions read it and add the
 * parser's completion and help entries, which have no CommandDef. Help lists are laid out as
 * two-column tables whose left column is padded to the widest entry plus two spaces.
 */
#include "cli/command_tree.hpp"

#include <algorithm>

#include "build_config.hpp"
#include "commands/commands.hpp"
#include "platform/strings.hpp"
#include "release/bucket.hpp"

namespace vexlo::cli {
namespace {

// The command line's settings as each flow's typed options, and what the flow
// found as the exit code.
Result<int> runInstall(const Io& io, const Settings& settings) {
  // Install reports nothing beyond finishing, so a completed run always maps to exit code 0.
  VX_TRY(commands::install(io, ReadInstallOptions(settings)));
  return 0;
}

// The flow is a template parameter, so one adapter serves every command that takes
// InstallDirOptions. Each instantiation, such as withInstallDir<commands::stop>, is a separate
// function that fits the Flow pointer type.
template <Status (*Flow)(const Io&, const commands::InstallDirOptions&)>
Result<int> withInstallDir(const Io& io, const Settings& settings) {
  VX_TRY(Flow(io, ReadInstallDirOptions(settings)));
  return 0;
}

Result<int> runCheckUpdate(const Io& io, const Settings& settings) {
  VX_ASSIGN_OR_RETURN(bool available, commands::checkForUpdate(io, ReadCheckUpdateOptions(settings)));
  // Exit 2 only when an update is available and --exit-code is set; an available update without
  // the flag, or no update at all, gives 0.
  return available && GetBool(settings, Opt::ExitCode) ? 2 : 0;
}

Result<int> runStatus(const Io& io, const Settings& settings) {
  // An unhealthy stack is a completed run with exit code 1, not an error, so scripts can tell it
  // apart from a failure.
  VX_ASSIGN_OR_RETURN(bool healthy, commands::status(io, ReadStatusOptions(settings)));
  return healthy ? 0 : 1;
}

// The install command's options: the component choices and where they go.
std::vector<OptionDef> installOptions() {
  // Every entry of the shared option table except --json and --exit-code, in table order and with
  // the table's own defaults.
  std::vector<OptionDef> options;
  for (const auto& o : OptionTable()) {
    if (o.id != Opt::Json && o.id != Opt::ExitCode) options.push_back(o);
  }
  return options;
}

// The options of a command that works on an install directory, with `more` before
// --skip-update-check.
std::vector<OptionDef> installDirOptions(bool nonInteractiveByDefault, const std::vector<Opt>& more = {}) {
  // The order here is the order shown by help, completion and the man page. For example,
  // installDirOptions(true, {Opt::Json, Opt::ExitCode}) gives install-dir (default ""),
  // non-interactive (default true), json and exit-code (both default false), then
  // skip-update-check.
  std::vector<OptionDef> options = {OptionWithDefault(Opt::InstallDir, ""),
                                    OptionWithDefault(Opt::NonInteractive, BoolText(nonInteractiveByDefault))};
  for (Opt id : more) options.push_back(OptionWithDefault(id, "false"));
  options.push_back(OptionWithDefault(Opt::SkipUpdateCheck, "false"));
  return options;
}

// Offline, status asks the release bucket nothing at all.
std::vector<OptionDef> statusOptions() {
  std::vector<OptionDef> options = installDirOptions(true, {Opt::Json});
  // Relies on installDirOptions appending --skip-update-check last, so back() is that option; only
  // its help text is replaced.
  options.back().help =
      "Run without asking the release bucket: no check for a newer release of this tool or of the stack (env " +
      EnvName(Opt::SkipUpdateCheck) + ")";
  return options;
}

std::vector<CommandDef> buildCommands() {
  // The order of the push_back calls is the order Commands() returns, which the completion scripts
  // and the man page follow; CommandLines sorts its own copy.
  std::vector<CommandDef> cmds;
  cmds.push_back({"check_update", "Check if update for Vexlo self-host stack is available",
                  "Check if an update for the Vexlo docker-compose self-host stack for e.g.\n\t\n\t- VX-Backend\n\t- "
                  "VX-Client\n\t- Compose Files\n\t\n\tis available",
                  installDirOptions(true, {Opt::Json, Opt::ExitCode}), DockerCheck::No,
                  "Error checking for update:", &runCheckUpdate});
  cmds.push_back({"install", "Install Vexlo self-host stack",
                  "Install and configure the Vexlo docker-compose self-host stack with all the necessary components "
                  "like:\n\t\n\t- "
                  "VX-Backend\n\t- Traefik\n\t- RabbitMQ\n\t- Keycloak\n\t- Postgres (optional)\n\t- Minio (optional)",
                  installOptions(), DockerCheck::Yes, "Error installing Vexlo self-host stack:", &runInstall});
  cmds.push_back({"restart_vx_backend", "Restart the vx_backend container",
                  "Restart the vx_backend container from the existing vx stack installation", installDirOptions(true),
                  DockerCheck::No, "Error restarting vx_backend:", &withInstallDir<commands::restartVxBackend>});
  cmds.push_back({"rollback", "Roll back to the release installed before the last update",
                  "Restore the files of the release that was installed before the last update: config.json,\n\t"
                  "docker-compose.yaml, the configuration folder and the client update files. .env, the realm file\n\t"
                  "and the data folders are not touched. The backend image of that release must still be in Docker.",
                  installDirOptions(false), DockerCheck::Yes,
                  "Error rolling back Vexlo self-host stack:", &withInstallDir<commands::rollback>});
  cmds.push_back({"start", "Starts the Vexlo self-host stack",
                  "Starts the Vexlo self-host stack from the install directory created by the install command.",
                  installDirOptions(false), DockerCheck::Yes,
                  "Error starting Vexlo self-host stack:", &withInstallDir<commands::start>});
  cmds.push_back({"status", "Show what is installed and whether it is running",
                  "Shows the installed release with its versions, the components chosen at installation, whether a "
                  "newer\nrelease is available and the state of each service of the stack. Exits with code 0 when "
                  "every\nservice is running and healthy, 1 when something is wrong.",
                  statusOptions(), DockerCheck::No, "Error getting status:", &runStatus});
  cmds.push_back({"stop", "Stops the Vexlo self-host stack without data removal",
                  "Stops the Vexlo self-host stack and removes its containers. It does not remove the install "
                  "directory or any data directories.",
                  installDirOptions(false), DockerCheck::Yes,
                  "Error stopping Vexlo self-host stack:", &withInstallDir<commands::stop>});
  cmds.push_back({"update", "Update Vexlo self-host stack",
                  "Update and configure the Vexlo docker-compose self-host stack with all the necessary components "
                  "like:\n\t\n\t- VX-Backend\n\t- VX-Client\n\t- Compose Files",
                  installDirOptions(false), DockerCheck::Yes,
                  "Error updating Vexlo self-host stack:", &withInstallDir<commands::update>});
  return cmds;
}

std::string pad(const std::string& s, size_t width) {
  // A text shorter than width is padded with spaces, and one at or over width gets a single space
  // so the columns never touch: pad("ab", 4) is "ab  ", and pad("abcd", 4) is "abcd ".
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

std::string table(const std::vector<Line>& lines, size_t indent) {
  size_t width = 0;
  // With lefts "-h, --help" (10 characters) and "-v, --version" (13), every left is padded to 15,
  // so each right column starts 15 characters after the indent.
  for (const auto& l : lines) width = std::max(width, l.left.size());
  std::string out;
  for (const auto& l : lines) out += std::string(indent, ' ') + pad(l.left, width + 2) + l.right + "\n";
  return out;
}

const char* kCommandsListHelp = "Help about any command";
const char* kCompletionShort = "Generate the autocompletion script for the specified shell";

std::string flagsSection(const CommandDef& cmd) {
  std::vector<Line> lines;
  // --help comes first, then the command's options in order. Text options get " string" after the
  // name; a boolean gets "(default true)" only when its default is exactly "true".
  lines.push_back({"-h, --help", "help for " + cmd.name});
  for (const auto& o : cmd.options) {
    std::string left = "    --" + o.name + (o.kind == OptionKind::Text ? " string" : "");
    std::string right = o.help;
    if (o.kind == OptionKind::Boolean && o.defaultValue == "true") right += " (default true)";
    lines.push_back({left, right});
  }
  return "Flags:\n" + table(lines, 2);
}

}  // namespace

std::vector<Line> CommandLines() {
  // Listed by name, the parser's additions among them.
  std::vector<Line> lines;
  // The two parser commands are appended before sorting, so they land among the others
  // alphabetically rather than at the end.
  for (const auto& c : Commands()) lines.push_back({c.name, c.shortDescription});
  lines.push_back({"completion", kCompletionShort});
  lines.push_back({"help", kCommandsListHelp});
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.left < b.left; });
  return lines;
}

std::vector<std::string> AllCommandNames() {
  std::vector<std::string> names;
  for (const auto& c : Commands()) names.push_back(c.name);
  names.push_back("completion");
  names.push_back("help");
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<CommandDef>& Commands() {
  // A function-local static is built on the first call, with initialization that is safe across
  // threads since C++11. The returned reference stays valid for the rest of the program.
  static const std::vector<CommandDef> cmds = buildCommands();
  return cmds;
}

std::string RootLongDescription() {
  // The trailing "\n\t" is part of the text; RootHelp trims it with TrimTrailingSpace before
  // appending the usage.
  return std::string(
             "Install, update, and manage the Vexlo self-host stack with this cli tool.\nCheck out our "
             "documentation at ") +
         release::DocsUrl() + " for more information.\n\t";
}

std::string VersionText() { return std::string(build::CliToolVersion) + ", commit: " + build::GitCommitHash; }

std::string RootUsage() {
  std::string s = "Usage:\n  vexlo-cli [flags]\n  vexlo-cli [command]\n\nAvailable Commands:\n";
  s += table(CommandLines(), 2);
  s += "\nFlags:\n";
  // The root level lists only --help and --version; command options appear only in each command's
  // own help.
  s += table({{"-h, --help", "help for vexlo-cli"}, {"-v, --version", "version for vexlo-cli"}}, 2);
  s += "\nUse \"vexlo-cli [command] --help\" for more information about a command.\n";
  return s;
}

// Description, a blank line, then the same text RootUsage prints on its own.
std::string RootHelp() { return TrimTrailingSpace(RootLongDescription()) + "\n\n" + RootUsage(); }

std::string CommandUsage(const CommandDef& cmd) {
  return "Usage:\n  vexlo-cli " + cmd.name + " [flags]\n\n" + flagsSection(cmd);
}

std::string CommandHelp(const CommandDef& cmd) {
  // Same layout as RootHelp, built from this command's long description and flags.
  return TrimTrailingSpace(cmd.longDescription) + "\n\n" + CommandUsage(cmd);
}

std::string HelpCommandHelp() {
  // Fixed text, not derived from the command table.
  return "Help provides help for any command in the application.\nSimply type vexlo-cli help [path to command] for "
         "full "
         "details.\n\nUsage:\n  vexlo-cli help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n";
}

std::string CompletionHelp() {
  // Fixed text; the four shells listed match the four names CompletionScript accepts.
  return "Generate the autocompletion script for vexlo-cli for the specified shell.\n"
         "See each sub-command's help for details on how to use the generated script.\n\n"
         "Usage:\n  vexlo-cli completion [command]\n\nAvailable Commands:\n"
         "  bash        Generate the autocompletion script for bash\n"
         "  fish        Generate the autocompletion script for fish\n"
         "  powershell  Generate the autocompletion script for powershell\n"
         "  zsh         Generate the autocompletion script for zsh\n\n"
         "Flags:\n  -h, --help   help for completion\n\n"
         "To load completions in the current bash shell:\n  source <(vexlo-cli completion bash)\n";
}

}  // namespace vexlo::cli
