#include "cli/root.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/completion.hpp"
#include "cli/run_sequence.hpp"
#include "platform/io.hpp"
#include "platform/strings.hpp"
#include "release/bucket.hpp"

namespace vexlo::cli {
namespace {

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

int parseFailure(const std::string& message, const std::string& usage) {
  std::cerr << "Error: " << message << "\n" << usage << std::flush;
  return 1;
}

int unknownCommand(const std::string& word) {
  std::string msg = "Error: unknown command \"" + word + "\" for \"vexlo-cli\"\n";
  std::vector<std::string> suggestions;
  for (const auto& name : AllCommandNames()) {
    if (editDistance(word, name) <= 2 || (!word.empty() && name.rfind(word, 0) == 0)) suggestions.push_back(name);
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

// Parses one command's options and runs it.
int runCommand(const CommandDef& cmd, std::vector<std::string> args, const Io& io) {
  // "--name=" with an empty value is an empty text for text options; for a boolean it is malformed.
  std::vector<std::string> prepared;
  for (const auto& a : args) {
    if (a == "--") {
      prepared.push_back(a);
      continue;
    }
    bool handled = false;
    for (const auto& o : cmd.options) {
      if (a == "--" + o.name + "=") {
        if (o.kind == OptionKind::Boolean)
          return parseFailure("invalid argument \"\" for \"--" + o.name + "\" flag: parse error", CommandUsage(cmd));
        prepared.push_back("--" + o.name);
        prepared.push_back("");
        handled = true;
        break;
      }
    }
    if (!handled) prepared.push_back(a);
  }

  CLI::App app{"", cmd.name};
  app.set_help_flag();
  app.allow_windows_style_options(false);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  auto* help = app.add_flag("-h,--help");
  std::vector<std::string> extras;
  app.add_option("extras", extras)->group("");
  std::vector<std::pair<const OptionDef*, CLI::Option*>> declared;
  for (const auto& o : cmd.options) {
    CLI::Option* opt;
    if (o.kind == OptionKind::Boolean) {
      opt = app.add_flag("--" + o.name);
      opt->check(CLI::IsMember(BoolWords()));
    } else {
      opt = app.add_option("--" + o.name);
    }
    declared.emplace_back(&o, opt);
  }

  std::reverse(prepared.begin(), prepared.end());
  try {
    app.parse(prepared);
  } catch (const CLI::ParseError& e) {
    return parseFailure(e.what(), CommandUsage(cmd));
  }
  if (help->count() > 0) return printOut(io, CommandHelp(cmd));

  Settings settings;
  for (const auto& [def, opt] : declared) {
    settings.defaults[def->id] = def->defaultValue;
    if (opt->count() > 0 && !opt->results().empty()) settings.commandLine[def->id] = opt->results().back();
  }
  return RunSequence(cmd, settings, io);
}

int runHelp(const std::vector<std::string>& args, const Io& io) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") return printOut(io, HelpCommandHelp());
  }
  std::vector<std::string> words;
  for (const auto& a : args)
    if (a.empty() || a[0] != '-') words.push_back(a);
  if (words.empty()) return printOut(io, RootHelp());
  if (const CommandDef* cmd = findCommand(words[0])) return printOut(io, CommandHelp(*cmd));
  if (words[0] == "help") return printOut(io, HelpCommandHelp());
  if (words[0] == "completion") return printOut(io, CompletionHelp());
  return printOut(io, "Unknown help topic [`" + words[0] + "`]\n" + RootUsage());
}

int runCompletion(const std::vector<std::string>& args, const Io& io) {
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") return printOut(io, CompletionHelp());
  }
  std::vector<std::string> words;
  for (const auto& a : args) {
    if (!a.empty() && a[0] == '-') {
      return parseFailure("unknown flag: " + a, CompletionHelp());
    }
    words.push_back(a);
  }
  if (words.empty()) return printOut(io, CompletionHelp());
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
  const Io io{StdTerminal(), *runner, SystemHttpClient()};
  std::vector<std::string> args(argv + 1, argv + argc);

  // The first word that is no flag names the command; flags before it belong to
  // that command (so "vexlo-cli -v start" is refused as start has no -v).
  size_t i = 0;
  while (i < args.size() && !args[i].empty() && args[i][0] == '-') ++i;
  if (i == args.size()) {
    // Root flags only.
    for (const auto& a : args) {
      if (a == "-h" || a == "--help") return printOut(io, RootHelp());
      if (a == "-v" || a == "--version") return printOut(io, "vexlo-cli version " + VersionText() + "\n");
      std::string flag = a;
      if (auto eq = flag.find('='); eq != std::string::npos) flag = flag.substr(0, eq);
      if (flag.rfind("--", 0) == 0) return parseFailure("unknown flag: " + flag, RootUsage());
      return parseFailure("unknown shorthand flag: '" + flag.substr(1, 1) + "' in " + a, RootUsage());
    }
    return printOut(io, RootHelp());
  }

  const std::string& word = args[i];
  std::vector<std::string> rest(args.begin(), args.begin() + static_cast<long>(i));
  rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
  if (word == "help") return runHelp(rest, io);
  if (word == "completion") return runCompletion(rest, io);
  if (const CommandDef* cmd = findCommand(word)) return runCommand(*cmd, rest, io);
  return unknownCommand(word);
}

}  // namespace vexlo::cli
