#include "cli/command_tree.hpp"

#include <algorithm>

#include "build_config.hpp"
#include "commands/commands.hpp"
#include "release/bucket.hpp"

namespace vexlo::cli {
namespace {

OptionDef InstallDir() { return {"install_dir", OptionKind::Text, "Installation directory (env VX_INSTALL_DIR)", ""}; }

OptionDef NonInteractive(bool def) {
  return {"non-interactive", OptionKind::Boolean,
          "Enable non-interactive mode for the installation (env VX_NON_INTERACTIVE)", def ? "true" : "false"};
}

std::vector<CommandDef> BuildCommands() {
  std::vector<CommandDef> cmds;
  cmds.push_back({"check_update",
                  "Check if update for Vexlo self-host stack is available",
                  "Check if an update for the Vexlo docker-compose self-host stack for e.g.\n\t\n\t- VX-Backend\n\t- "
                  "VX-Client\n\t- Compose Files\n\t\n\tis available",
                  {InstallDir(), NonInteractive(true)},
                  DockerCheck::No,
                  "Error checking for update:",
                  &commands::checkForUpdate});
  cmds.push_back(
      {"install",
       "Install Vexlo self-host stack",
       "Install and configure the Vexlo docker-compose self-host stack with all the necessary components "
       "like:\n\t\n\t- "
       "VX-Backend\n\t- Traefik\n\t- RabbitMQ\n\t- Keycloak\n\t- Postgres (optional)\n\t- Minio (optional)",
       {InstallDir(),
        {"ssl", OptionKind::Boolean, "Enable SSL for the installation (env VX_SSL)", "false"},
        {"lets_encrypt", OptionKind::Boolean, "Use Let's Encrypt (only used when ssl is true) (env VX_LETS_ENCRYPT)",
         "true"},
        {"lets_encrypt_email", OptionKind::Text, "Email for Let's Encrypt (optional) (env VX_LETS_ENCRYPT_EMAIL)", ""},
        {"domain", OptionKind::Text, "Domain name or IP for the installation (env VX_DOMAIN)", ""},
        {"minio", OptionKind::Boolean, "Install Minio (env VX_MINIO)", "true"},
        {"postgres", OptionKind::Boolean, "Install Postgres (env VX_POSTGRES)", "true"},
        {"metrics", OptionKind::Boolean, "Install Grafana, Prometheus, Loki metrics stack (env VX_METRICS)", "false"},
        NonInteractive(false)},
       DockerCheck::Yes,
       "Error installing Vexlo self-host stack:",
       &commands::install});
  cmds.push_back({"restart_vx_backend",
                  "Restart the vx_backend container",
                  "Restart the vx_backend container from the existing vx stack installation",
                  {InstallDir(), NonInteractive(true)},
                  DockerCheck::No,
                  "Error restarting vx_backend:",
                  &commands::restartVxBackend});
  cmds.push_back({"start",
                  "Starts the Vexlo self-host stack",
                  "Starts the Vexlo self-host stack from the install directory created by the install command.",
                  {InstallDir(), NonInteractive(false)},
                  DockerCheck::Yes,
                  "Error starting Vexlo self-host stack:",
                  &commands::start});
  cmds.push_back({"stop",
                  "Stops the Vexlo self-host stack without data removal",
                  "Stops the Vexlo self-host stack and removes its containers. It does not remove the install "
                  "directory or any data directories.",
                  {InstallDir(), NonInteractive(false)},
                  DockerCheck::Yes,
                  "Error stopping Vexlo self-host stack:",
                  &commands::stop});
  cmds.push_back({"update",
                  "Update Vexlo self-host stack",
                  "Update and configure the Vexlo docker-compose self-host stack with all the necessary components "
                  "like:\n\t\n\t- VX-Backend\n\t- VX-Client\n\t- Compose Files",
                  {InstallDir(), NonInteractive(false)},
                  DockerCheck::Yes,
                  "Error updating Vexlo self-host stack:",
                  &commands::update});
  return cmds;
}

std::string TrimTrailingSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

struct Line {
  std::string left;
  std::string right;
};

std::string Table(const std::vector<Line>& lines, size_t indent) {
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.left.size());
  std::string out;
  for (const auto& l : lines) out += std::string(indent, ' ') + Pad(l.left, width + 2) + l.right + "\n";
  return out;
}

const char* kCommandsListHelp = "Help about any command";
const char* kCompletionShort = "Generate the autocompletion script for the specified shell";

std::vector<Line> CommandLines() {
  // Listed by name, the parser's additions among them.
  std::vector<Line> lines;
  for (const auto& c : Commands()) lines.push_back({c.name, c.shortDescription});
  lines.push_back({"completion", kCompletionShort});
  lines.push_back({"help", kCommandsListHelp});
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.left < b.left; });
  return lines;
}

std::string FlagsSection(const CommandDef& cmd) {
  std::vector<Line> lines;
  lines.push_back({"-h, --help", "help for " + cmd.name});
  for (const auto& o : cmd.options) {
    std::string left = "    --" + o.name + (o.kind == OptionKind::Text ? " string" : "");
    std::string right = o.help;
    if (o.kind == OptionKind::Boolean && o.defaultValue == "true") right += " (default true)";
    lines.push_back({left, right});
  }
  return "Flags:\n" + Table(lines, 2);
}

// ---- completion scripts -------------------------------------------------------

std::string Join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

std::string OptionWords(const CommandDef& c) {
  std::vector<std::string> words;
  for (const auto& o : c.options) words.push_back("--" + o.name);
  words.push_back("--help");
  words.push_back("-h");
  return Join(words, " ");
}

std::string BashScript() {
  std::string s;
  s += "# bash completion for vexlo-cli\n";
  s += "# Load it with: source <(vexlo-cli completion bash)\n";
  s += "_vexlo_cli() {\n";
  s += "    local cur prev cmd i\n";
  s += "    COMPREPLY=()\n";
  s += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  s += "    prev=\"\"\n";
  s += "    if [[ ${COMP_CWORD} -gt 0 ]]; then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n";
  s += "    cmd=\"\"\n";
  s += "    for (( i=1; i < COMP_CWORD; i++ )); do\n";
  s += "        case \"${COMP_WORDS[i]}\" in\n";
  s += "            -*) ;;\n";
  s += "            *) cmd=\"${COMP_WORDS[i]}\"; break ;;\n";
  s += "        esac\n";
  s += "    done\n";
  s += "    if [[ -z \"$cmd\" ]]; then\n";
  s += "        COMPREPLY=( $(compgen -W \"" + Join(AllCommandNames(), " ") +
       " --help -h --version -v\" -- \"$cur\") )\n";
  s += "        return 0\n";
  s += "    fi\n";
  s += "    case \"$prev\" in\n";
  s += "        --install_dir) COMPREPLY=( $(compgen -d -- \"$cur\") ); return 0 ;;\n";
  s += "        --domain|--lets_encrypt_email) return 0 ;;\n";
  s += "    esac\n";
  s += "    case \"$cmd\" in\n";
  for (const auto& c : Commands())
    s += "        " + c.name + ") COMPREPLY=( $(compgen -W \"" + OptionWords(c) + "\" -- \"$cur\") ) ;;\n";
  s += "        completion) COMPREPLY=( $(compgen -W \"bash zsh fish powershell --help -h\" -- \"$cur\") ) ;;\n";
  s += "        help) COMPREPLY=( $(compgen -W \"" + Join(AllCommandNames(), " ") + "\" -- \"$cur\") ) ;;\n";
  s += "    esac\n";
  s += "    return 0\n";
  s += "}\n";
  s += "complete -o default -F _vexlo_cli vexlo-cli\n";
  return s;
}

// Text for a single-quoted shell word.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string ZshEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ZshScript() {
  std::string s;
  s += "#compdef vexlo-cli\n";
  s += "# zsh completion for vexlo-cli\n";
  s += "# Load it with: source <(vexlo-cli completion zsh)\n";
  s += "_vexlo_cli() {\n";
  s += "    local -a commands\n";
  s += "    commands=(\n";
  for (const auto& l : CommandLines()) s += "        " + ShellQuote(l.left + ":" + ZshEscape(l.right)) + "\n";
  s += "    )\n";
  s += "    if (( CURRENT == 2 )); then\n";
  s += "        _describe -t commands 'vexlo-cli command' commands\n";
  s += "        return\n";
  s += "    fi\n";
  s += "    case ${words[2]} in\n";
  for (const auto& c : Commands()) {
    s += "        " + c.name + ")\n";
    s += "            _arguments \\\n";
    for (const auto& o : c.options) {
      std::string argument = "--" + o.name + "[" + ZshEscape(o.help) + "]";
      if (o.name == "install_dir")
        argument += ":directory:_files -/";
      else if (o.kind == OptionKind::Text)
        argument += ":" + o.name + ": ";
      s += "                " + ShellQuote(argument) + " \\\n";
    }
    s += "                " +
         ShellQuote(
             "(-h --help)"
             "{-h,--help}"
             "[help for " +
             c.name + "]") +
         " \\\n";
    s += "                '*::arg:'\n";
    s += "            ;;\n";
  }
  s += "        completion) _values 'shell' bash zsh fish powershell ;;\n";
  s += "        help) _describe -t commands 'vexlo-cli command' commands ;;\n";
  s += "    esac\n";
  s += "}\n";
  s += "if [[ \"$funcstack[1]\" == \"_vexlo_cli\" ]]; then\n";
  s += "    _vexlo_cli \"$@\"\n";
  s += "else\n";
  s += "    compdef _vexlo_cli vexlo-cli\n";
  s += "fi\n";
  return s;
}

std::string FishQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string FishScript() {
  std::string s;
  s += "# fish completion for vexlo-cli\n";
  s += "# Load it with: vexlo-cli completion fish | source\n";
  s += "complete -c vexlo-cli -f\n";
  s += "set -l vexlo_cli_commands " + Join(AllCommandNames(), " ") + "\n";
  s += "complete -c vexlo-cli -n \"not __fish_seen_subcommand_from $vexlo_cli_commands\" -s h -l help -d 'help for "
       "vexlo-cli'\n";
  s += "complete -c vexlo-cli -n \"not __fish_seen_subcommand_from $vexlo_cli_commands\" -s v -l version -d 'version "
       "for vexlo-cli'\n";
  for (const auto& l : CommandLines())
    s += "complete -c vexlo-cli -n \"not __fish_seen_subcommand_from $vexlo_cli_commands\" -a " + l.left + " -d " +
         FishQuote(l.right) + "\n";
  for (const auto& c : Commands()) {
    for (const auto& o : c.options) {
      s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from " + c.name + "\" -l " + o.name;
      if (o.name == "install_dir")
        s += " -r -F";
      else if (o.kind == OptionKind::Text)
        s += " -r";
      s += " -d " + FishQuote(o.help) + "\n";
    }
    s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from " + c.name + "\" -s h -l help -d " +
         FishQuote("help for " + c.name) + "\n";
  }
  s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from completion\" -a 'bash zsh fish powershell'\n";
  s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from help\" -a \"$vexlo_cli_commands\"\n";
  return s;
}

std::string PsQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "''";
    else
      out += c;
  }
  return out + "'";
}

std::string PowerShellScript() {
  std::string s;
  s += "# powershell completion for vexlo-cli\n";
  s += "# Load it with: vexlo-cli completion powershell | Out-String | Invoke-Expression\n";
  s += "Register-ArgumentCompleter -Native -CommandName 'vexlo-cli' -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n";
  s += "    $commands = @{\n";
  for (const auto& l : CommandLines()) s += "        " + PsQuote(l.left) + " = " + PsQuote(l.right) + "\n";
  s += "    }\n";
  s += "    $options = @{\n";
  for (const auto& c : Commands()) {
    std::vector<std::string> words;
    for (const auto& o : c.options) words.push_back(PsQuote("--" + o.name));
    words.push_back("'--help'");
    words.push_back("'-h'");
    s += "        " + PsQuote(c.name) + " = @(" + Join(words, ", ") + ")\n";
  }
  s += "        'completion' = @('bash', 'zsh', 'fish', 'powershell')\n";
  s += "        'help' = @(" + [] {
    std::vector<std::string> q;
    for (const auto& n : AllCommandNames()) q.push_back(PsQuote(n));
    return Join(q, ", ");
  }() + ")\n";
  s += "    }\n";
  s += "    $elements = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })\n";
  s += "    if ($wordToComplete -ne '' -and $elements.Count -gt 0) { $elements = $elements[0..($elements.Count - 2)] "
       "}\n";
  s += "    $command = $elements | Where-Object { -not $_.StartsWith('-') } | Select-Object -First 1\n";
  s += "    if (-not $command) {\n";
  s += "        $commands.Keys | Sort-Object | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n";
  s += "            [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $commands[$_])\n";
  s += "        }\n";
  s += "        return\n";
  s += "    }\n";
  s += "    if ($options.ContainsKey($command)) {\n";
  s += "        $options[$command] | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n";
  s += "            [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterName', $_)\n";
  s += "        }\n";
  s += "    }\n";
  s += "}\n";
  return s;
}

}  // namespace

std::vector<std::string> AllCommandNames() {
  std::vector<std::string> names;
  for (const auto& c : Commands()) names.push_back(c.name);
  names.push_back("completion");
  names.push_back("help");
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<CommandDef>& Commands() {
  static const std::vector<CommandDef> cmds = BuildCommands();
  return cmds;
}

std::string RootLongDescription() {
  return std::string(
             "Install, update, and manage the Vexlo self-host stack with this cli tool.\nCheck out our "
             "documentation at ") +
         release::DocsUrl() + " for more information.\n\t";
}

std::string VersionText() { return std::string(build::CliToolVersion) + ", commit: " + build::GitCommitHash; }

std::string RootUsage() {
  std::string s = "Usage:\n  vexlo-cli [flags]\n  vexlo-cli [command]\n\nAvailable Commands:\n";
  s += Table(CommandLines(), 2);
  s += "\nFlags:\n";
  s += Table({{"-h, --help", "help for vexlo-cli"}, {"-v, --version", "version for vexlo-cli"}}, 2);
  s += "\nUse \"vexlo-cli [command] --help\" for more information about a command.\n";
  return s;
}

std::string RootHelp() { return TrimTrailingSpace(RootLongDescription()) + "\n\n" + RootUsage(); }

std::string CommandUsage(const CommandDef& cmd) {
  return "Usage:\n  vexlo-cli " + cmd.name + " [flags]\n\n" + FlagsSection(cmd);
}

std::string CommandHelp(const CommandDef& cmd) {
  return TrimTrailingSpace(cmd.longDescription) + "\n\n" + CommandUsage(cmd);
}

std::string HelpCommandHelp() {
  return "Help provides help for any command in the application.\nSimply type vexlo-cli help [path to command] for "
         "full "
         "details.\n\nUsage:\n  vexlo-cli help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n";
}

std::string CompletionHelp() {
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

std::string CompletionScript(const std::string& shell) {
  if (shell == "bash") return BashScript();
  if (shell == "zsh") return ZshScript();
  if (shell == "fish") return FishScript();
  if (shell == "powershell") return PowerShellScript();
  return {};
}

}  // namespace vexlo::cli
