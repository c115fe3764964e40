#include "cli/completion.hpp"

#include "cli/command_tree.hpp"
#include "platform/strings.hpp"

namespace vexlo::cli {
namespace {

std::string optionWords(const CommandDef& c) {
  std::vector<std::string> words;
  for (const auto& o : c.options) words.push_back("--" + o.name);
  words.push_back("--help");
  words.push_back("-h");
  return JoinText(words, " ");
}

std::string bashScript() {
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
  s += "        COMPREPLY=( $(compgen -W \"" + JoinText(AllCommandNames(), " ") +
       " --help -h --version -v\" -- \"$cur\") )\n";
  s += "        return 0\n";
  s += "    fi\n";
  s += "    case \"$prev\" in\n";
  s += "        --install_dir) COMPREPLY=( $(compgen -d -- \"$cur\") ); return 0 ;;\n";
  s += "        --domain|--lets_encrypt_email) return 0 ;;\n";
  s += "    esac\n";
  s += "    case \"$cmd\" in\n";
  for (const auto& c : Commands())
    s += "        " + c.name + ") COMPREPLY=( $(compgen -W \"" + optionWords(c) + "\" -- \"$cur\") ) ;;\n";
  s += "        completion) COMPREPLY=( $(compgen -W \"bash zsh fish powershell --help -h\" -- \"$cur\") ) ;;\n";
  s += "        help) COMPREPLY=( $(compgen -W \"" + JoinText(AllCommandNames(), " ") + "\" -- \"$cur\") ) ;;\n";
  s += "    esac\n";
  s += "    return 0\n";
  s += "}\n";
  s += "complete -o default -F _vexlo_cli vexlo-cli\n";
  return s;
}

// Text for a single-quoted shell word.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string zshEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zshScript() {
  std::string s;
  s += "#compdef vexlo-cli\n";
  s += "# zsh completion for vexlo-cli\n";
  s += "# Load it with: source <(vexlo-cli completion zsh)\n";
  s += "_vexlo_cli() {\n";
  s += "    local -a commands\n";
  s += "    commands=(\n";
  for (const auto& l : CommandLines()) s += "        " + shellQuote(l.left + ":" + zshEscape(l.right)) + "\n";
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
      std::string argument = "--" + o.name + "[" + zshEscape(o.help) + "]";
      if (o.name == "install_dir")
        argument += ":directory:_files -/";
      else if (o.kind == OptionKind::Text)
        argument += ":" + o.name + ": ";
      s += "                " + shellQuote(argument) + " \\\n";
    }
    s += "                " +
         shellQuote(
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

std::string fishQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string fishScript() {
  std::string s;
  s += "# fish completion for vexlo-cli\n";
  s += "# Load it with: vexlo-cli completion fish | source\n";
  s += "complete -c vexlo-cli -f\n";
  s += "set -l vexlo_cli_commands " + JoinText(AllCommandNames(), " ") + "\n";
  s += "complete -c vexlo-cli -n \"not __fish_seen_subcommand_from $vexlo_cli_commands\" -s h -l help -d 'help for "
       "vexlo-cli'\n";
  s += "complete -c vexlo-cli -n \"not __fish_seen_subcommand_from $vexlo_cli_commands\" -s v -l version -d 'version "
       "for vexlo-cli'\n";
  for (const auto& l : CommandLines())
    s += "complete -c vexlo-cli -n \"not __fish_seen_subcommand_from $vexlo_cli_commands\" -a " + l.left + " -d " +
         fishQuote(l.right) + "\n";
  for (const auto& c : Commands()) {
    for (const auto& o : c.options) {
      s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from " + c.name + "\" -l " + o.name;
      if (o.name == "install_dir")
        s += " -r -F";
      else if (o.kind == OptionKind::Text)
        s += " -r";
      s += " -d " + fishQuote(o.help) + "\n";
    }
    s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from " + c.name + "\" -s h -l help -d " +
         fishQuote("help for " + c.name) + "\n";
  }
  s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from completion\" -a 'bash zsh fish powershell'\n";
  s += "complete -c vexlo-cli -n \"__fish_seen_subcommand_from help\" -a \"$vexlo_cli_commands\"\n";
  return s;
}

std::string psQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "''";
    else
      out += c;
  }
  return out + "'";
}

std::string powerShellScript() {
  std::string s;
  s += "# powershell completion for vexlo-cli\n";
  s += "# Load it with: vexlo-cli completion powershell | Out-String | Invoke-Expression\n";
  s += "Register-ArgumentCompleter -Native -CommandName 'vexlo-cli' -ScriptBlock {\n";
  s += "    param($wordToComplete, $commandAst, $cursorPosition)\n";
  s += "    $commands = @{\n";
  for (const auto& l : CommandLines()) s += "        " + psQuote(l.left) + " = " + psQuote(l.right) + "\n";
  s += "    }\n";
  s += "    $options = @{\n";
  for (const auto& c : Commands()) {
    std::vector<std::string> words;
    for (const auto& o : c.options) words.push_back(psQuote("--" + o.name));
    words.push_back("'--help'");
    words.push_back("'-h'");
    s += "        " + psQuote(c.name) + " = @(" + JoinText(words, ", ") + ")\n";
  }
  s += "        'completion' = @('bash', 'zsh', 'fish', 'powershell')\n";
  s += "        'help' = @(" + [] {
    std::vector<std::string> q;
    for (const auto& n : AllCommandNames()) q.push_back(psQuote(n));
    return JoinText(q, ", ");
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

std::string CompletionScript(const std::string& shell) {
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  if (shell == "fish") return fishScript();
  if (shell == "powershell") return powerShellScript();
  return {};
}

}  // namespace vexlo::cli
