/*
 * Generates shell completion scripts for bash, zsh, fish and PowerShell as plain text. Each script
 * is built from the command table (Commands, CommandLines, AllCommandNames) and the option table,
 * so commands and options there appear without editing the generators. Every generator quotes
 * descriptions with its own shell's quoting function before embedding them. The completion and
 * help entries have no CommandDef, so each generator writes their cases by hand. CompletionScript
 * picks a generator by exact shell name.
 */
#include "cli/completion.hpp"

#include "cli/command_tree.hpp"
#include "platform/strings.hpp"

namespace vexlo::cli {
namespace {

// Words for compgen -W: each option of the command as "--name", then --help and -h, joined by
// spaces.
std::string optionWords(const CommandDef& c) {
  std::vector<std::string> words;
  for (const auto& o : c.options) words.push_back("--" + o.name);
  words.push_back("--help");
  words.push_back("-h");
  return JoinText(words, " ");
}

// "--a|--b|..." for a bash case pattern: every spelling of the options that take a
// value, of the kind asked for (a directory, or any other text).
std::string valueOptionPattern(bool directory) {
  std::vector<std::string> spellings;
  for (const auto& o : OptionTable()) {
    // Only text options are kept. The install-dir option goes to the directory pattern and every
    // other text option to the plain one, and all spellings OptionSpellings returns for an option
    // are included.
    if (o.kind != OptionKind::Text || (o.id == Opt::InstallDir) != directory) continue;
    for (const auto& name : OptionSpellings(o)) spellings.push_back("--" + name);
  }
  return JoinText(spellings, "|");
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
  s += "    # \"--option=value\": the line is split at \"=\", so the option is one or two words back.\n";
  s += "    if [[ \"$cur\" == \"=\" ]]; then\n";
  s += "        cur=\"\"\n";
  s += "    elif [[ \"$prev\" == \"=\" && ${COMP_CWORD} -gt 1 ]]; then\n";
  s += "        prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n";
  s += "    fi\n";
  s += "    cmd=\"\"\n";
  s += "    for (( i=1; i < COMP_CWORD; i++ )); do\n";
  s += "        case \"${COMP_WORDS[i]}\" in\n";
  s += "            -*) ;;\n";
  s += "            *) cmd=\"${COMP_WORDS[i]}\"; break ;;\n";
  s += "        esac\n";
  s += "    done\n";
  s += "    if [[ -z \"$cmd\" ]]; then\n";
  // With no command word yet, every command name and the root flags are offered.
  s += "        COMPREPLY=( $(compgen -W \"" + JoinText(AllCommandNames(), " ") +
       " --help -h --version -v\" -- \"$cur\") )\n";
  s += "        return 0\n";
  s += "    fi\n";
  s += "    case \"$prev\" in\n";
  // Directories as file names: readline then ends one with "/" instead of a space.
  s += "        " + valueOptionPattern(true) +
       ") compopt -o filenames 2>/dev/null; COMPREPLY=( $(compgen -d -- \"$cur\") ); return 0 ;;\n";
  // Other text options return with no candidates; because the script registers with "complete -o
  // default", bash then falls back to its default file-name completion.
  s += "        " + valueOptionPattern(false) + ") return 0 ;;\n";
  s += "    esac\n";
  s += "    case \"$cmd\" in\n";
  // One case arm per registered command, offering that command's option words.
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
  // Each ' becomes '\'': close the quote, add an escaped quote, reopen; for example, it's becomes
  // 'it'\''s'.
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
    // Brackets, colons and backslashes are delimiters in _arguments specs and _describe entries,
    // so each gets a backslash: "a:b" becomes "a\:b".
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One option of a command as an _arguments argument: a value after "=" or as the next
// word, completed as a directory or left to the administrator.
std::string zshOptionArgument(const OptionDef& o) {
  // A boolean becomes "--name[help]", with no argument. A text option becomes
  // "--name=[help]:message:action": install-dir completes directories with _files -/, and every
  // other text option has its name as the message and a single space as the action, so only the
  // message is shown.
  if (o.kind == OptionKind::Boolean) return shellQuote("--" + o.name + "[" + zshEscape(o.help) + "]");
  std::string arg = "--" + o.name + "=[" + zshEscape(o.help) + "]:";
  arg += o.id == Opt::InstallDir ? "directory:_files -/" : zshEscape(o.name) + ": ";
  return shellQuote(arg);
}

std::string zshScript() {
  std::string s;
  s += "#compdef vexlo-cli\n";
  s += "# zsh completion for vexlo-cli\n";
  s += "# Load it with: source <(vexlo-cli completion zsh)\n";
  s += "_vexlo_cli() {\n";
  s += "    local curcontext=\"$curcontext\" state line\n";
  s += "    local -a commands\n";
  s += "    commands=(\n";
  // Each entry is "name:description" with the description escaped for _describe, and the whole
  // entry is single-quoted.
  for (const auto& l : CommandLines()) s += "        " + shellQuote(l.left + ":" + zshEscape(l.right)) + "\n";
  s += "    )\n";
  // The brace lists stay outside the quotes, so the shell turns each into two specs.
  s += "    _arguments -C \\\n";
  // The "(- *)" exclusion list means that once -h or -v is given, no other option or argument is
  // offered.
  s += "        '(- *)'{-h,--help}'[help for vexlo-cli]' \\\n";
  s += "        '(- *)'{-v,--version}'[version for vexlo-cli]' \\\n";
  // The first word sets state to command; "*::" sends every later word to the argument branch.
  s += "        '1: :->command' \\\n";
  s += "        '*:: :->argument'\n";
  s += "    case $state in\n";
  s += "        command)\n";
  s += "            _describe -t commands 'vexlo-cli command' commands\n";
  s += "            ;;\n";
  s += "        argument)\n";
  // "*::" has shifted the words: the command is the first.
  s += "            case $words[1] in\n";
  for (const auto& c : Commands()) {
    s += "                " + c.name + ")\n";
    s += "                    _arguments \\\n";
    for (const auto& o : c.options) s += "                        " + zshOptionArgument(o) + " \\\n";
    // The last spec has no trailing backslash, which ends the _arguments call.
    s += "                        '(- *)'{-h,--help}" + shellQuote("[help for " + c.name + "]") + "\n";
    s += "                    ;;\n";
  }
  s += "                completion)\n";
  s += "                    _values 'shell' bash zsh fish powershell\n";
  s += "                    ;;\n";
  s += "                help)\n";
  s += "                    _describe -t commands 'vexlo-cli command' commands\n";
  s += "                    ;;\n";
  s += "            esac\n";
  s += "            ;;\n";
  s += "    esac\n";
  s += "}\n";
  // When zsh autoloads the file as the _vexlo_cli function, funcstack[1] names it and the function
  // runs at once; when the file is sourced, it only registers itself with compdef.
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
  // -f turns off file completion for every word; the install-dir entries turn it back on with -F.
  s += "complete -c vexlo-cli -f\n";
  s += "set -l vexlo_cli_commands " + JoinText(AllCommandNames(), " ") + "\n";
  // The root flags and command names are offered only while no command word has been seen.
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
      // -r marks the option as taking a value; install-dir also gets -F so that value completes as
      // files.
      if (o.id == Opt::InstallDir)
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
    // A PowerShell single-quoted string doubles an embedded quote: it's becomes 'it''s'.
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
  // help accepts any command name; the list is built by a lambda that is called in place.
  s += "        'help' = @(" + [] {
    std::vector<std::string> q;
    for (const auto& n : AllCommandNames()) q.push_back(psQuote(n));
    return JoinText(q, ", ");
  }() + ")\n";
  s += "    }\n";
  s += "    $elements = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })\n";
  s += "    if ($wordToComplete -ne '' -and $elements.Count -gt 0) { $elements = $elements[0..($elements.Count - 2)] "
       "}\n";
  // The first element that does not start with "-" is taken as the command.
  s += "    $command = $elements | Where-Object { -not $_.StartsWith('-') } | Select-Object -First 1\n";
  s += "    if (-not $command) {\n";
  s += "        $commands.Keys | Sort-Object | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n";
  s += "            [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $commands[$_])\n";
  s += "        }\n";
  s += "        return\n";
  s += "    }\n";
  // A command with no entry in $options gets no completions.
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
  // Names match exactly and case-sensitively; any other name returns an empty string.
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  if (shell == "fish") return fishScript();
  if (shell == "powershell") return powerShellScript();
  return {};
}

}  // namespace vexlo::cli
