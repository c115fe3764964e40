/*
 * Tests ManPage's roff output against the command tree and the option settings. Each command's
 * subsection must carry its description, every option in bold and each option's variable, and
 * ENVIRONMENT and EXIT STATUS must hold fixed entries. Description lists must turn into bullets,
 * and the whole page must be roff that uses only known macros, has no blank lines, keeps .RS/.RE
 * balanced and escapes every hyphen. Escaped turns a name into the page's spelling and Section
 * cuts out one heading's text, so each assertion looks only in the part of the page it is about.
 */
#include "cli/man_page.hpp"

#include <gmock/gmock.h>

#include <set>

#include "cli/command_tree.hpp"
#include "cli/settings.hpp"

namespace vexlo::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A name as the page writes it: hyphens escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  // Each '-' becomes a backslash-hyphen and every other character is kept, so "non-interactive"
  // becomes "non\-interactive" while "check_update" is left unchanged.
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The page from a line starting with `heading` up to the next heading of the same kind.
std::string Section(const std::string& page, const std::string& heading) {
  // The newlines on both sides match only a whole heading line, so ".SS install" cannot match a
  // longer heading that merely begins with it; a heading on the page's very first line is never
  // found.
  size_t start = page.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  std::string kind = heading.substr(0, 4);  // ".SH " or ".SS "
  // Searching from start + 1 skips the heading's own leading newline, so the section ends at the
  // next heading of the same kind rather than at itself.
  size_t end = page.find("\n" + kind, start + 1);
  // A subsection also ends at the next top-level heading; npos is the largest size_t, so std::min
  // keeps whichever boundary was actually found.
  if (kind == ".SS ") end = std::min(end, page.find("\n.SH ", start + 1));
  // With no later heading the section runs to the end of the page.
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ManPageTest, EveryCommandOptionAndVariableIsDocumented) {
  const std::string page = ManPage();
  const std::string environment = Section(page, ".SH ENVIRONMENT");
  ASSERT_FALSE(environment.empty()) << page;
  ASSERT_FALSE(Commands().empty());
  for (const auto& cmd : Commands()) {
    std::string section = Section(page, ".SS " + Escaped(cmd.name));
    ASSERT_FALSE(section.empty()) << cmd.name;
    EXPECT_THAT(section, HasSubstr(Escaped(cmd.shortDescription) + ".\n")) << cmd.name;
    for (const auto& o : cmd.options) {
      // An option appears as its bold, escaped long form, such as \fB\-\-install_dir\fR.
      EXPECT_THAT(section, HasSubstr("\\fB\\-\\-" + Escaped(o.name) + "\\fR")) << cmd.name << " --" << o.name;
      // The variable the tool reads, in the command's entry and in ENVIRONMENT.
      std::string variable = "\\fB" + Escaped(EnvName(o.id)) + "\\fR";
      EXPECT_THAT(section, HasSubstr(variable)) << cmd.name << " " << o.name;
      // In ENVIRONMENT the variable must be the tag line of a .TP entry, standing alone on that
      // line.
      EXPECT_THAT(environment, HasSubstr(".TP\n" + variable + "\n")) << o.name;
      if (o.kind == OptionKind::Boolean) {
        // Only boolean options are required to state their default in the command's entry.
        EXPECT_THAT(section, HasSubstr("Default: " + o.defaultValue + "."));
      }
    }
  }
  EXPECT_THAT(page, HasSubstr("\n.SS help [\\fIcommand\\fR]\n"));
  EXPECT_THAT(page, HasSubstr("\n.SS completion \\fIshell\\fR\n"));
  EXPECT_THAT(Section(page, ".SH OPTIONS"), HasSubstr("\\fB\\-v\\fR, \\fB\\-\\-version\\fR"));
  for (const char* name : {"VX_RELEASE_BASE_URL", "VX_ZIP_PASSWORD", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                           "http_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"})
    EXPECT_THAT(environment, HasSubstr("\\fB" + std::string(name) + "\\fR")) << name;
  const std::string exits = Section(page, ".SH EXIT STATUS");
  EXPECT_THAT(exits, HasSubstr(".TP\n\\fB0\\fR\nSuccess, help, version"));
  EXPECT_THAT(exits, HasSubstr(".TP\n\\fB1\\fR\nEvery failure"));
  EXPECT_THAT(exits, HasSubstr(".TP\n\\fB2\\fR\ncheck_update \\-\\-exit\\-code"));
  // The option help's own "(env ...)" notes are left out: the page names each variable
  // once, the spelling a POSIX shell can export.
  EXPECT_THAT(page, Not(HasSubstr("(env ")));
  EXPECT_THAT(environment, HasSubstr(".TP\n\\fBVX_NON_INTERACTIVE\\fR\n"));
}

TEST(ManPageTest, DescriptionListsBecomeBullets) {
  std::string install = Section(ManPage(), ".SS install");
  EXPECT_THAT(install, HasSubstr(".PP\nInstall and configure the Vexlo docker\\-compose self\\-host stack"));
  EXPECT_THAT(install, HasSubstr(".IP \\(bu 2\nVX\\-Backend\n.IP \\(bu 2\nTraefik\n"));
  EXPECT_THAT(install, HasSubstr(".IP \\(bu 2\nMinio (optional)\n"));
}

TEST(ManPageTest, IsWellFormedRoff) {
  const std::string page = ManPage();
  // The title line names the page in upper case with its hyphen escaped, and a version string
  // follows "vexlo\-cli ".
  EXPECT_THAT(page, StartsWith(".TH VEXLO\\-CLI 1 \"\" \"vexlo\\-cli "));
  const std::set<std::string> macros = {".TH", ".nh", ".SH", ".SS", ".PP", ".TP", ".IP", ".RS", ".RE", ".br"};
  int depth = 0;
  size_t start = 0;
  while (start < page.size()) {
    size_t end = page.find('\n', start);
    // Every line, the last one included, must end with a newline, or the loop would have no end to
    // cut at.
    ASSERT_NE(end, std::string::npos) << "the page ends with a newline";
    std::string line = page.substr(start, end - start);
    start = end + 1;
    EXPECT_FALSE(line.empty()) << "blank lines are paragraph breaks in roff";
    if (line.empty()) continue;
    // A line beginning with an apostrophe is also a roff control line, so none may start that way.
    EXPECT_NE(line[0], '\'') << line;
    if (line[0] == '.') {
      // Only the first three characters are compared, so each macro line must begin with one of
      // the listed names.
      EXPECT_EQ(macros.count(line.substr(0, 3)), 1u) << line;
      if (line == ".RS") ++depth;
      if (line == ".RE") --depth;
      // .RS and .RE must nest: the depth may never drop below zero and must return to zero by the
      // end of the page.
      EXPECT_GE(depth, 0) << line;
    }
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '-') {
        // Every hyphen, including those on macro lines, must be preceded by a backslash.
        EXPECT_TRUE(i > 0 && line[i - 1] == '\\') << "unescaped hyphen: " << line;
      }
    }
  }
  EXPECT_EQ(depth, 0);
}

}  // namespace
}  // namespace vexlo::cli
