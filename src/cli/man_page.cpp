/*
 * Renders the roff manual page for vexlo-cli from the same command table and option definitions
 * that drive help and completion. Every piece of text passes through Roff for escaping, and Bold
 * and Italic wrap escaped text in font changes. Paragraphs turns the tab-indented long
 * descriptions into .PP paragraphs and bullet items. OptionVariables merges the options of all
 * commands into one ENVIRONMENT entry per option. The synopsis, runtime overrides and exit status
 * sections are fixed text in ManPage.
 */
#include "cli/man_page.hpp"

#include <cctype>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "cli/command_tree.hpp"

namespace vexlo::cli {
namespace {

// Text for a roff line: backslashes and hyphens escaped (a hyphen in an option or
// address must stay a plain ASCII hyphen), and a leading control character disarmed.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// \fR switches back to roman, not to the previous font, so a Bold inside an Italic ends both.
std::string Bold(std::string_view text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(std::string_view text) { return "\\fI" + Roff(text) + "\\fR"; }

// The option's help without its trailing "(env ...)" note: the page names the
// variable itself.
std::string HelpText(const std::string& help) {
  // "Run offline (env X)" becomes "Run offline.". A " (env " that is not closed by the last
  // character stays, and empty help stays empty with no period added.
  size_t at = help.rfind(" (env ");
  std::string text = (at != std::string::npos && help.back() == ')') ? help.substr(0, at) : help;
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// A description as paragraphs: blank lines separate them, "- " lines become bullets.
std::string Paragraphs(const std::string& text) {
  std::string out;
  std::string paragraph;
  auto flush = [&] {
    if (!paragraph.empty()) out += ".PP\n" + paragraph;
    paragraph.clear();
  };
  size_t start = 0;
  // The <= runs once more after a trailing newline, to handle the empty last line; empty text is
  // one empty line and produces no output.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      flush();
    } else if (line.substr(0, 2) == "- ") {
      // Any open paragraph is emitted first, so a bullet never merges into it; plain lines after a
      // bullet start a new .PP.
      flush();
      out += ".IP \\(bu 2\n" + Roff(line.substr(2)) + "\n";
    } else {
      paragraph += Roff(line) + "\n";
    }
    start = end + 1;
  }
  flush();
  return out;
}

std::string OptionItem(const OptionDef& o) {
  std::string out = ".TP\n";
  // A boolean renders as --name[=bool] and a text option as --name string, matching the value
  // rules in the OPTIONS section.
  if (o.kind == OptionKind::Boolean)
    out += Bold("--" + o.name) + "[" + Bold("=") + Italic("bool") + "]\n";
  else
    out += Bold("--" + o.name) + " " + Italic("string") + "\n";
  out += Roff(HelpText(o.help));
  // No default is shown for an empty default, such as install-dir's "" from installDirOptions.
  if (!o.defaultValue.empty()) out += " Default: " + Roff(o.defaultValue) + ".";
  out += " Variable: " + Bold(EnvName(o.id)) + ".\n";
  return out;
}

struct Variable {
  Opt id;
  std::string option;
  std::string help;
  std::vector<std::string> commands;
};

// Each option once, in the order the commands first name it.
std::vector<Variable> OptionVariables() {
  std::vector<Variable> vars;
  for (const auto& c : Commands()) {
    for (const auto& o : c.options) {
      // The search is a linear match by option name. The first command that names an option fixes
      // its help text, and later commands only add their names. For skip-update-check that is
      // check_update, the first registered command, so status's offline wording never reaches this
      // section.
      Variable* found = nullptr;
      for (auto& v : vars)
        if (v.option == o.name) found = &v;
      if (!found) found = &vars.emplace_back(Variable{o.id, o.name, HelpText(o.help), {}});
      found->commands.push_back(c.name);
    }
  }
  return vars;
}

std::string Join(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  // The separator goes before every word but the first.
  for (size_t i = 0; i < words.size(); ++i) out += (i ? sep : "") + words[i];
  return out;
}

std::string Item(const std::string& tag, const std::string& text) { return ".TP\n" + tag + "\n" + text + "\n"; }

}  // namespace

std::string ManPage() {
  std::string version = build::CliToolVersion;
  std::string s;
  // The date field of .TH is left empty.
  s += ".TH VEXLO\\-CLI 1 \"\" \"vexlo\\-cli " + Roff(version) + "\" \"User Commands\"\n";
  s += ".nh\n";  // option and variable names are never hyphenated
  s += ".SH NAME\nvexlo\\-cli \\- install, update and operate the Vexlo self\\-host stack\n";

  s += ".SH SYNOPSIS\n";
  s += Bold("vexlo-cli") + " " + Italic("command") + " [" + Italic("options") + "]\n.br\n";
  s += Bold("vexlo-cli help") + " [" + Italic("command") + "]\n.br\n";
  s += Bold("vexlo-cli completion") + " " + Bold("bash") + "|" + Bold("zsh") + "|" + Bold("fish") + "|" +
       Bold("powershell") + "\n.br\n";
  s += Bold("vexlo-cli") + " " + Bold("--help") + "|" + Bold("--version") + "\n";

  s += ".SH DESCRIPTION\n" + Paragraphs(RootLongDescription());
  s += ".PP\nEverything the tool prints goes to standard output; only command\\-line errors go to standard error.\n";

  s += ".SH COMMANDS\n";
  for (const auto& c : Commands()) {
    s += ".SS " + Roff(c.name) + "\n" + Roff(c.shortDescription) + ".\n";
    s += Paragraphs(c.longDescription);
    s += ".PP\nOptions:\n.RS\n";
    for (const auto& o : c.options) s += OptionItem(o);
    s += Item(Bold("-h") + ", " + Bold("--help"), Roff("Prints the help of " + c.name + "."));
    s += ".RE\n";
  }
  s += ".SS help [\\fIcommand\\fR]\nPrints the help of the tool or of one command.\n";
  s += ".SS completion \\fIshell\\fR\nPrints the completion script for " + Bold("bash") + ", " + Bold("zsh") + ", " +
       Bold("fish") + " or " + Bold("powershell") + ", for example:\n.PP\n.RS\n" +
       Bold("source <(vexlo-cli completion bash)") + "\n.RE\n";

  s += ".SH OPTIONS\n";
  s += Item(Bold("-h") + ", " + Bold("--help"), "Prints the help and exits.");
  s += Item(Bold("-v") + ", " + Bold("--version"), "Prints the version and the source revision and exits.");
  s += ".PP\nA boolean option is true when given alone (" + Bold("--ssl") + ") and takes a value only after " +
       Bold("=") + " (" + Bold("--ssl=false") + "). Accepted values: 1, t, T, TRUE, true, True, 0, f, F, FALSE, " +
       "false, False. A text option takes the next argument or the text after " + Bold("=") + ".\n";

  s += ".SH ENVIRONMENT\n";
  s += "Each option can also be given as an environment variable: " + Bold("VX_") +
       " followed by the option name in upper case, hyphens written as underscores (" + Bold("VX_NON-INTERACTIVE") +
       " is read too). The command line wins, an empty variable counts as unset, and values are used as typed; a "
       "boolean variable holding anything but the accepted values stops the command.\n";
  // One entry per distinct option, in first-use order, naming every command that accepts it.
  for (const auto& v : OptionVariables())
    s += Item(Bold(EnvName(v.id)),
              Roff(v.help) + " Option " + Bold("--" + v.option) + " of " + Roff(Join(v.commands, ", ")) + ".");
  s += ".PP\nRuntime overrides:\n";
  s += Item(Bold("VX_RELEASE_BASE_URL"),
            Roff("Base address of the release bucket, for mirrors and air-gapped sites. https:// anywhere; http:// "
                 "only to a loopback host (127.0.0.0/8, localhost, [::1]); anything else is refused."));
  s += Item(Bold("VX_ZIP_PASSWORD"), Roff("Password of the release packages, instead of the built-in one. Never "
                                          "printed."));
  s += Item(Bold("HTTPS_PROXY") + ", " + Bold("https_proxy") + ", " + Bold("HTTP_PROXY") + ", " + Bold("http_proxy") +
                ", " + Bold("NO_PROXY") + ", " + Bold("no_proxy"),
            Roff("Proxy for the release bucket. Loopback addresses never use a proxy."));
  s += Item(Bold("SSL_CERT_FILE") + ", " + Bold("SSL_CERT_DIR"),
            Roff("Trusted certificates for HTTPS. Certificates are always verified."));

  s += ".SH EXIT STATUS\n";
  s += Item(Bold("0"), Roff("Success, help, version, an aborted install, a declined update, and status with every "
                            "service running and healthy."));
  s += Item(Bold("1"), Roff("Every failure, an interrupted install or update, every command-line error or refused "
                            "variable, a newer release of the tool (the command did not run; where to get the "
                            "tool is printed), and status when anything is wrong."));
  s += Item(Bold("2"), Roff("check_update --exit-code when a newer release of the stack is available."));

  // The documentation address also goes through Roff, so its hyphens print as plain ASCII hyphens.
  s += ".SH SEE ALSO\n" + Bold("docker") + "(1)\n.PP\nDocumentation: " + Italic(build::DocsUrl) + "\n";
  return s;
}

}  // namespace vexlo::cli
