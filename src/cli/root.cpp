/*
 * Dispatches the process arguments. Execute takes the first word that is not a flag as the command
 * and handles root-only flags (help and version) itself. The remaining words go to runHelp,
 * runCompletion or runCommand. runCommand first checks and rewrites the command's words in its own
 * pass over the option table, refusing unknown options and stray words with suggestions. It then
 * lets CLI11 read the values, builds Settings from them and the command's defaults, checks the
 * boolean variables and calls RunSequence. Parse errors go to standard error followed by usage
 * text and exit with 1; help and version text go to the Io terminal and exit with 0.
 */
#include "cli/root.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/completion.hpp"
#include "cli/run_sequence.hpp"
#include "platform/io.hpp"
#include "platform/strings.hpp"
#include "release/bucket.hpp"

namespace vexlo::cli {
namespace {

// Every parse error shares this shape: the message, then the usage text, then exit code 1.
int parseFailure(const std::string& message, const std::string& usage) {
  std::cerr << "Error: " << message << "\n" << usage << std::flush;
  return 1;
}

int unknownCommand(const std::string& word) {
  std::string msg = "Error: unknown command \"" + word + "\" for \"vexlo-cli\"\n";
  std::vector<std::string> suggestions;
  for (const auto& name : AllCommandNames()) {
    // A name is suggested when it is within edit distance 2 of the word or starts with it;
    // "instal", for example, suggests "install". An empty word is kept out of the prefix test
    // because every name starts with "".
    if (EditDistance(word, name) <= 2 || (!word.empty() && name.rfind(word, 0) == 0)) suggestions.push_back(name);
  }
  if (!suggestions.empty()) {
    msg += "\nDid you mean this?\n";
    for (const auto& s : suggestions) msg += "\t" + s + "\n";
    msg += "\n";
  }
  msg += "Run 'vexlo-cli --help' for usage.\n";
  std::cerr << msg << std::flush;
  return 1;
}

int printOut(const Io& io, const std::string& text) {
  io.term.Write(text);
  io.term.Flush();
  return 0;
}

const CommandDef* findCommand(const std::string& name) {
  for (const auto& c : Commands())
    if (c.name == name) return &c;
  return nullptr;
}

// "Did you mean this?" and the names, or nothing.
std::string suggestionText(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string text = "\nDid you mean this?\n";
  for (const auto& n : names) text += "\t" + n + "\n";
  return text + "\n";
}

// An option the command does not take, with the command's options it resembles.
int unknownFlag(const CommandDef& cmd, const std::string& arg) {
  // Any "=value" part is dropped before the flag is named, so "--foo=1" is reported as "--foo".
  const std::string flag = arg.substr(0, arg.find('='));
  // A single-dash word is reported by its first letter, so "-xyz" reads "unknown shorthand flag:
  // 'x' in -xyz".
  std::string message = flag.rfind("--", 0) == 0 ? "unknown flag: " + flag
                                                 : "unknown shorthand flag: '" + flag.substr(1, 1) + "' in " + arg;
  std::string typed = flag.substr(flag.find_first_not_of('-'));
  std::vector<std::string> suggestions;
  for (const auto& o : cmd.options) {
    if (ResemblesOption(typed, o)) suggestions.push_back("--" + o.name);
  }
  std::cerr << "Error: " << message << "\n" << suggestionText(suggestions) << CommandUsage(cmd) << std::flush;
  return 1;
}

// A word where only options belong. After a lone boolean option it is most likely the
// option's value, given the way other tools take one.
int strayWord(const CommandDef& cmd, const std::string& word, const OptionDef* loneBoolean) {
  std::string message = "unexpected argument \"" + EscapeControls(word) + "\"";
  if (loneBoolean != nullptr) {
    // The hint recognises the accepted boolean words and also yes/y/on and no/n/off in any case;
    // for example "--ssl yes" produces the hint "--ssl=true".
    std::optional<bool> value = ParseBoolWord(word);
    if (!value) {
      std::string lower;
      for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "yes" || lower == "y" || lower == "on") value = true;
      if (lower == "no" || lower == "n" || lower == "off") value = false;
    }
    const std::string flag = "--" + loneBoolean->name + "=";
    message += "\nboolean options take a value only after '=': " +
               (value ? flag + BoolText(*value) : flag + "true or " + flag + "false");
  }
  return parseFailure(message, CommandUsage(cmd));
}

const OptionDef* findOption(const CommandDef& cmd, std::string_view typed) {
  // NamesOption treats '_' and '-' as the same character, and the first match in the command's
  // option order is returned.
  for (const auto& o : cmd.options)
    if (NamesOption(typed, o)) return &o;
  return nullptr;
}

// Parses one command's options and runs it.
int runCommand(const CommandDef& cmd, const std::vector<std::string>& args, const Io& io) {
  // Our own pass first: every option spelled as the table spells it, unknown options
  // and stray words refused with a hint; "--name=" with an empty value is an empty
  // text for text options and malformed for booleans. CLI11 then reads the values.
  std::vector<std::string> prepared;
  const OptionDef* loneBoolean = nullptr;  // the previous word, when a boolean without "="
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // std::exchange hands over the previous word's lone boolean and clears it, so the hint applies
    // only to the word directly after "--name".
    const OptionDef* previous = std::exchange(loneBoolean, nullptr);
    // Help words pass through unchanged, so CLI11's own -h/--help flag can count them.
    if (a == "-h" || a == "--help") {
      prepared.push_back(a);
      continue;
    }
    // This command takes no positional words, so any word that does not start with '-' is refused,
    // and so is a lone "-".
    if (a.size() < 2 || a[0] != '-') return strayWord(cmd, a, previous);
    // Single-dash forms other than -h, and a bare "--", are refused as unknown flags.
    if (a[1] != '-' || a == "--") return unknownFlag(cmd, a);
    const size_t eq = a.find('=');
    // The name lies between the leading "--" and the '=' or, when there is no '=', the end of the
    // word.
    const OptionDef* o = findOption(cmd, std::string_view(a).substr(2, eq == std::string::npos ? a.npos : eq - 2));
    if (o == nullptr) return unknownFlag(cmd, a);
    // The option is rewritten with the table's spelling, so "--install-dir" becomes
    // "--install_dir", the only name declared to CLI11.
    const std::string flag = "--" + o->name;
    if (eq == std::string::npos) {
      prepared.push_back(flag);
      // A lone boolean takes no following value; the next word is remembered so that a stray
      // "true" after it gets the "=" hint.
      if (o->kind == OptionKind::Boolean) {
        loneBoolean = o;
      } else if (k + 1 < args.size() && !args[k + 1].starts_with("-")) {
        // A text option consumes the next word as its value only when that word does not start
        // with '-'; "--domain example.org" therefore yields two entries.
        prepared.push_back(args[++k]);
      }
    } else if (eq + 1 == a.size()) {
      // "--ssl=" is refused, because an empty text is not a boolean.
      if (o->kind == OptionKind::Boolean)
        return parseFailure("invalid argument \"\" for \"" + flag + "\" flag: parse error", CommandUsage(cmd));
      prepared.push_back(flag);
      // An explicit empty value is kept, so "--domain=" stores "" on the command line, and that
      // empty text then takes precedence over the variable and the default in GetString.
      prepared.push_back("");
    } else {
      // The rest of the word from '=' onward is kept, so "--install-dir=/srv" becomes
      // "--install_dir=/srv".
      prepared.push_back(flag + a.substr(eq));
    }
  }

  CLI::App app{"", cmd.name};
  // CLI11's built-in help flag is removed and redeclared below as a plain flag, so a help request
  // is detected by its count after parsing instead of by an exception.
  app.set_help_flag();
  app.allow_windows_style_options(false);
  // When an option is repeated, only its last value is kept.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  auto* help = app.add_flag("-h,--help");
  std::vector<std::pair<const OptionDef*, CLI::Option*>> declared;
  for (const auto& o : cmd.options) {
    CLI::Option* opt;
    if (o.kind == OptionKind::Boolean) {
      opt = app.add_flag("--" + o.name);
      // A boolean given with "=value" must be one of BoolWords, so "--ssl=yes" fails in CLI11.
      opt->check(CLI::IsMember(BoolWords()));
    } else {
      opt = app.add_option("--" + o.name);
    }
    declared.emplace_back(&o, opt);
  }

  // CLI11's vector overload of parse reads its arguments from the back, so the list is reversed to
  // keep the typed order and make "last" in TakeLast mean the last one typed.
  std::reverse(prepared.begin(), prepared.end());
  try {
    app.parse(prepared);
  } catch (const CLI::ParseError& e) {
    return parseFailure(e.what(), CommandUsage(cmd));
  }
  // Help is checked only after a successful parse, and it wins over any other options given
  // alongside it.
  if (help->count() > 0) return printOut(io, CommandHelp(cmd));

  Settings settings;
  for (const auto& [def, opt] : declared) {
    // Every option of the command gets its default, so the keys of `defaults` are exactly this
    // command's options; CheckVariables and RunSequence's enabled test rely on this.
    settings.defaults[def->id] = def->defaultValue;
    // Only options that appeared on the command line enter commandLine, each with its last result.
    if (opt->count() > 0 && !opt->results().empty()) settings.commandLine[def->id] = opt->results().back();
  }
  // A variable that reads as something other than what it says stops the command
  // before anything runs.
  if (auto checked = CheckVariables(settings); !checked) {
    std::cerr << "Error: " << checked.error().message << "\n" << std::flush;
    return 1;
  }
  return RunSequence(cmd, settings, io);
}

// A help flag anywhere prints the help command's own help. Other flags are ignored, and the first
// word picks the topic.
int runHelp(const std::vector<std::string>& args, const Io& io) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") return printOut(io, HelpCommandHelp());
  }
  std::vector<std::string> words;
  for (const auto& a : args)
    if (a.empty() || a[0] != '-') words.push_back(a);
  if (words.empty()) return printOut(io, RootHelp());
  if (const CommandDef* cmd = findCommand(words[0])) return printOut(io, CommandHelp(*cmd));
  // "help" and "completion" are not in Commands(), so they have their own help texts here.
  if (words[0] == "help") return printOut(io, HelpCommandHelp());
  if (words[0] == "completion") return printOut(io, CompletionHelp());
  // An unknown topic is still printed to standard output and exits with 0.
  return printOut(io, "Unknown help topic [`" + words[0] + "`]\n" + RootUsage());
}

int runCompletion(const std::vector<std::string>& args, const Io& io) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") return printOut(io, CompletionHelp());
  }
  std::vector<std::string> words;
  for (const auto& a : args) {
    if (!a.empty() && a[0] == '-') {
      // The completion command accepts no flags other than help.
      return parseFailure("unknown flag: " + a, CompletionHelp());
    }
    words.push_back(a);
  }
  if (words.empty()) return printOut(io, CompletionHelp());
  // The first word names the shell and any later words are ignored; an empty script means the
  // shell is unknown.
  std::string script = CompletionScript(words[0]);
  if (script.empty()) {
    std::cerr << "Error: unknown command \"" << words[0] << "\" for \"vexlo-cli completion\"\n"
              << "Run 'vexlo-cli completion --help' for usage.\n"
              << std::flush;
    return 1;
  }
  return printOut(io, script);
}

}  // namespace

int Execute(int argc, char** argv) {
  // Children (docker) get the tool's environment without the package password.
  static const std::unique_ptr<ProcessRunner> runner =
      NewSystemProcessRunner(StdTerminal(), {std::string(release::kZipPasswordVariable)});
  // Every command path gets the same terminal, process runner and HTTP client through this Io.
  const Io io{StdTerminal(), *runner, SystemHttpClient()};
  std::vector<std::string> args(argv + 1, argv + argc);

  // The first word that is no flag names the command; flags before it belong to
  // that command (so "vexlo-cli -v start" is refused as start has no -v).
  size_t i = 0;
  while (i < args.size() && !args[i].empty() && args[i][0] == '-') ++i;
  // Every argument is a flag, or there are none, so only the root flags can apply.
  if (i == args.size()) {
    // Root flags only.
    for (const auto& a : args) {
      // Only the first argument decides the outcome, since each branch returns; "-v --bogus", for
      // example, prints the version.
      if (a == "-h" || a == "--help") return printOut(io, RootHelp());
      if (a == "-v" || a == "--version") return printOut(io, "vexlo-cli version " + VersionText() + "\n");
      std::string flag = a;
      if (auto eq = flag.find('='); eq != std::string::npos) flag = flag.substr(0, eq);
      if (flag.rfind("--", 0) == 0) {
        std::vector<std::string> suggestions;
        for (const char* known : {"--help", "--version"}) {
          // The prefix test counts only when more than "--" was typed, so "--v" suggests
          // "--version" while a bare "--" relies on edit distance alone.
          if (EditDistance(flag, known) <= 2 || (flag.size() > 2 && std::string_view(known).starts_with(flag)))
            suggestions.push_back(known);
        }
        std::string message = "unknown flag: " + flag;
        // The trailing blank line of the suggestion text is trimmed because the usage text follows
        // directly.
        if (!suggestions.empty()) message += "\n" + TrimTrailingSpace(suggestionText(suggestions));
        return parseFailure(message, RootUsage());
      }
      return parseFailure("unknown shorthand flag: '" + flag.substr(1, 1) + "' in " + a, RootUsage());
    }
    // This line is reached only when there are no arguments at all.
    return printOut(io, RootHelp());
  }

  const std::string& word = args[i];
  // The words passed to the command are the flags that came before it followed by everything after
  // it, in their original order.
  std::vector<std::string> rest(args.begin(), args.begin() + static_cast<long>(i));
  rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
  if (word == "help") return runHelp(rest, io);
  if (word == "completion") return runCompletion(rest, io);
  if (const CommandDef* cmd = findCommand(word)) return runCommand(*cmd, rest, io);
  return unknownCommand(word);
}

}  // namespace vexlo::cli
