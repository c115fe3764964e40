#include "cli/settings.hpp"

#include <cctype>
#include <cstdlib>

namespace vexlo::cli {

std::string EnvName(const std::string& key) {
  std::string name = "VX_";
  for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string GetString(const Settings& settings, const std::string& key) {
  if (auto it = settings.commandLine.find(key); it != settings.commandLine.end()) return it->second;
  std::optional<std::string> env;
  if (settings.getenv) {
    env = settings.getenv(EnvName(key));
  } else if (const char* v = std::getenv(EnvName(key).c_str())) {
    env = std::string(v);
  }
  if (env && !env->empty()) return *env;
  if (auto it = settings.defaults.find(key); it != settings.defaults.end()) return it->second;
  return {};
}

bool IsBoolText(const std::string& text) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True", "0", "f", "F", "FALSE", "false", "False"})
    if (text == t) return true;
  return false;
}

bool GetBool(const Settings& settings, const std::string& key) {
  std::string v = GetString(settings, key);
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

Result<std::string> ValidateDefault(const Io& io, bool nonInteractive, const std::string& installDir) {
  if (!installDir.empty()) return installDir;
  if (nonInteractive) return Fail("install directory is required in non-interactive mode");
  auto answer = Prompt(io.term, "Enter install directory: ");
  if (!answer) {
    io.term.Write("Error reading install directory: " + answer.error().message + "\n");
    return Fail(answer.error());
  }
  if (answer->empty()) return Fail("install directory is required");
  return *answer;
}

}  // namespace vexlo::cli
