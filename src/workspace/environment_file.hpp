// The deployment's .env file and the realm file with its client secrets, made once
// at installation from the release package's templates.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "model/records.hpp"
#include "platform/error.hpp"

namespace vexlo::workspace {

// The password that the environment template gives KEYCLOAK_PASSWORD and
// GRAFANA_PASSWORD; both are replaced by generated ones.
inline constexpr std::string_view kTemplateDefaultPassword = "kardo";

// The 64 characters a generated password is drawn from.
inline constexpr std::string_view kPasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!*";

// Writes installDir/config/keycloak/vexlo-realm.json (from the one in tempDir, with
// fresh client secrets) and installDir/.env (from tempDir/compose/env_template,
// with the domain, generated passwords and secrets filled in and the lines of
// components not chosen removed). The config/keycloak folder must exist already.
[[nodiscard]] Status CreateEnvironment(const std::string& installDir, const std::string& tempDir,
                                       const std::string& domain, const std::string& letsEncryptEmail,
                                       const ComposeConfig& config);

// `length` characters drawn uniformly from kPasswordAlphabet by a cryptographically
// secure source; 0 (or less) gives the empty text.
[[nodiscard]] Result<std::string> GeneratePassword(int length);

// `length` random bytes as 2 * length lower-case hexadecimal digits.
[[nodiscard]] Result<std::string> GenerateSecret(int length);

// Reads filePath as text, replaces every occurrence of each key by its value and
// writes the result to fileExportPath (0644 when new; an existing file is truncated
// and keeps its permission).
[[nodiscard]] Status ReplaceSecretsInJSON(const std::string& filePath, const std::string& fileExportPath,
                                          const std::map<std::string, std::string>& replacements);

}  // namespace vexlo::workspace
