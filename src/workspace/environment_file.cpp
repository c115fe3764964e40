/*
 * Builds an installation's .env file and keycloak realm file from release-package templates,
 * filling in generated secrets. OpenSSL random bytes feed two generators: passwords drawn from a
 * 64-character alphabet, and hex secrets. CreateEnvironment first draws the two client secrets and
 * writes the realm file with them. It then edits the env template through whole-text replacements
 * and prefix line removals chosen by ComposeConfig, and writes .env last. The buffers that held
 * random bytes are wiped with OPENSSL_cleanse once their text is built.
 */
#include "workspace/environment_file.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files.hpp"
#include "platform/secret.hpp"
#include "platform/strings.hpp"

namespace vexlo::workspace {

namespace {

Status randomBytes(unsigned char* out, size_t count) {
  // A request for zero bytes returns without calling OpenSSL, so GenerateSecret(0) gives the empty
  // text.
  if (count == 0) return Ok();
  if (RAND_bytes(out, static_cast<int>(count)) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return Fail(std::string("reading random bytes: ") + buf);
  }
  return Ok();
}

// Uniform in [0, bound) for 0 < bound <= 256, by rejection of the bytes that
// would favour the low values.
Result<int> randomBelow(int bound) {
  // The largest multiple of bound not above 256. For bound 9, 256 % 9 is 4, so limit is 252: bytes
  // 252 to 255 are drawn again, and each result from 0 to 8 comes from exactly 28 byte values.
  const int limit = 256 - 256 % bound;
  for (;;) {
    unsigned char b = 0;
    VX_TRY(randomBytes(&b, 1));
    if (b < limit) return b % bound;
  }
}

// Drops every line that begins with `prefix`, together with its line feed. A last
// line without a line feed stays.
std::string removeLines(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      out.append(text, start);
      break;
    }
    // The slice keeps its '\n', so a kept line is copied with its original ending, CR included.
    std::string_view line = text.substr(start, end + 1 - start);
    // The prefix is compared only at the start of a line. With "S3_", the line "S3_A=1\r\n" goes
    // and "xS3_B=2\n" stays; a line shorter than the prefix is kept.
    if (line.substr(0, prefix.size()) != prefix) out.append(line);
    start = end + 1;
  }
  return out;
}

std::string newWorkspaceId() {
  uuid_t id;
  // The id is time-based, so the version digit in its text is 1.
  uuid_generate_time(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

struct UserIds {
  std::string uid;
  std::string gid;
};

Result<UserIds> currentUserIds() {
  const uid_t uid = ::getuid();
  // errno is cleared first, so a nonzero value after a null result marks a failed lookup rather
  // than a missing entry.
  errno = 0;
  const passwd* pw = ::getpwuid(uid);
  if (pw == nullptr) {
    // Without an account entry (a container run with a bare user id, say), the
    // process's own ids do, as long as the environment names a user and a home.
    const char* user = std::getenv("USER");
    const char* home = std::getenv("HOME");
    // Both variables must be set and non-empty; the ids then come from the process's real user and
    // group ids.
    if (user && *user && home && *home) return UserIds{std::to_string(uid), std::to_string(::getgid())};
    std::string why = errno != 0 ? ErrnoText(errno) : "no account entry for user id " + std::to_string(uid);
    return Fail("cannot look up the current user's ids: " + why);
  }
  return UserIds{std::to_string(pw->pw_uid), std::to_string(pw->pw_gid)};
}

}  // namespace

Result<std::string> GeneratePassword(int length) {
  if (length <= 0) return std::string();
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  auto st = randomBytes(bytes.data(), bytes.size());
  std::string out;
  // After a failed draw the output stays empty, and the error is returned only after the bytes are
  // wiped.
  if (st) {
    out.reserve(bytes.size());
    // 256 is a multiple of 64, so the low six bits are uniform.
    for (unsigned char b : bytes) out += kPasswordAlphabet[b & 0x3F];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  VX_TRY(st);
  return out;
}

Result<std::string> GenerateSecret(int length) {
  // Zero is allowed and gives the empty text; only negative lengths fail.
  if (length < 0) return Fail("invalid secret length " + std::to_string(length));
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  auto st = randomBytes(bytes.data(), bytes.size());
  std::string out = st ? HexEncode(bytes) : std::string();
  OPENSSL_cleanse(bytes.data(), bytes.size());
  VX_TRY(st);
  return out;
}

Status ReplaceSecretsInJSON(const std::string& filePath, const std::string& fileExportPath,
                            const std::map<std::string, std::string>& replacements) {
  VX_ASSIGN_OR_RETURN(SecretText out, ReadFile(filePath));
  // Replacements run in the map's key order, each on the result of the one before. They match as
  // plain text anywhere in the file, JSON keys included.
  for (const auto& [placeholder, value] : replacements) out = ReplaceAll(out.text(), placeholder, value);
  return WriteFile(fileExportPath, out.text(), 0644);
}

Status CreateEnvironment(const std::string& installDir, const std::string& tempDir, const std::string& domain,
                         const std::string& letsEncryptEmail, const ComposeConfig& config) {
  // Every buffer that holds a secret is a SecretText, wiped when it goes; texts that
  // grow are made in one allocation of their final size (ReplaceAll, reserve).
  VX_ASSIGN_OR_RETURN(SecretText adminCliSecret, GenerateSecret(16));
  VX_ASSIGN_OR_RETURN(SecretText adminWebSecret, GenerateSecret(16));

  const std::string realm = "config/keycloak/vexlo-realm.json";
  {
    std::map<std::string, std::string> realmSecrets;
    struct WipeValues {
      std::map<std::string, std::string>& map;
      ~WipeValues() {
        for (auto& entry : map) WipeText(entry.second);
      }
    } wipeRealmSecrets{realmSecrets};
    realmSecrets.emplace("adminCliSecret", adminCliSecret.text());
    realmSecrets.emplace("adminWebSecret", adminWebSecret.text());
    // The realm file is written before the env template is read, so a missing template leaves the
    // realm file in place.
    VX_TRY(ReplaceSecretsInJSON(JoinPath(tempDir, realm), JoinPath(installDir, realm), realmSecrets));
  }

  VX_ASSIGN_OR_RETURN(SecretText env, ReadFile(JoinPath(tempDir, "compose/env_template")));
  // Each call rewrites the whole text and replaces every occurrence of `search`.
  auto replace = [&env](std::string_view search, std::string_view by) { env = ReplaceAll(env.text(), search, by); };
  // `search` becomes "<key>=<secret>".
  auto replaceSecret = [&replace](std::string_view search, std::string_view key, const SecretText& secret) {
    SecretText line;
    line.text().reserve(key.size() + 1 + secret.text().size());
    line.text().append(key).append("=").append(secret.text());
    replace(search, line.text());
  };
  const std::string defaultPassword(kTemplateDefaultPassword);

  replace("DOMAIN_NAME=localhost", "DOMAIN_NAME=" + domain);
  replace("DEFAULT_WORKSPACE_ID=", "DEFAULT_WORKSPACE_ID=" + newWorkspaceId());
  VX_ASSIGN_OR_RETURN(SecretText kcTmpPwd, GeneratePassword(16));
  // The Keycloak password always has 16 characters, separate from the shared length drawn below.
  replaceSecret("KEYCLOAK_PASSWORD=" + defaultPassword, "KEYCLOAK_PASSWORD", kcTmpPwd);
  replaceSecret("ADMIN_CLI_CLIENT_SECRET=", "ADMIN_CLI_CLIENT_SECRET", adminCliSecret);
  replaceSecret("DASHBOARD_CLIENT_SECRET=", "DASHBOARD_CLIENT_SECRET", adminWebSecret);
  VX_ASSIGN_OR_RETURN(SecretText dashboardSecret, GenerateSecret(16));
  replaceSecret("DASHBOARD_SESSION_SECRET=plumbarodinex", "DASHBOARD_SESSION_SECRET", dashboardSecret);

  // One length, 16 to 24 characters, for all the passwords below.
  VX_ASSIGN_OR_RETURN(auto lengthDraw, randomBelow(9));
  const int lengthInt = lengthDraw + 16;

  VX_ASSIGN_OR_RETURN(SecretText rabbitmqCookie, GeneratePassword(lengthInt));
  replaceSecret("RABBITMQ_ERLANG_COOKIE=vutelkramsodifyg", "RABBITMQ_ERLANG_COOKIE", rabbitmqCookie);
  if (config.Postgres) {
    VX_ASSIGN_OR_RETURN(SecretText postgresPassword, GeneratePassword(lengthInt));
    replaceSecret("POSTGRES_PASSWORD=kinwelto", "POSTGRES_PASSWORD", postgresPassword);
  } else {
    // Only the text is removed, so an empty line stays in its place; POSTGRES_PASSWORD keeps the
    // template's value.
    replace("POSTGRES_DATA_PATH=./data/postgres", "");
  }
  VX_ASSIGN_OR_RETURN(SecretText rabbitmqPassword, GeneratePassword(lengthInt));
  replaceSecret("RABBITMQ_PASSWORD=zoferquandil", "RABBITMQ_PASSWORD", rabbitmqPassword);

  if (config.Minio) {
    VX_ASSIGN_OR_RETURN(SecretText minioSecret, GeneratePassword(lengthInt));
    replaceSecret("MINIO_SECRET_KEY=gulsovetr", "MINIO_SECRET_KEY", minioSecret);
    // Lines are dropped only after MINIO_SECRET_KEY is filled in. The heading is emptied rather
    // than removed, which leaves an empty line.
    env = removeLines(env.text(), "S3_");
    replace("#Other S3 Provider", "");
  } else {
    env = removeLines(env.text(), "MINIO_");
    replace("#MinIO", "");
  }

  if (config.Ssl) {
    replace("HTTP_SCHEME=http", "HTTP_SCHEME=https");
    replace("HTTP_PORT=8080", "HTTP_PORT=443");
    if (config.LetsEncrypt && !letsEncryptEmail.empty()) {
      replace("LETS_ENCRYPT_EMAIL=", "LETS_ENCRYPT_EMAIL=" + letsEncryptEmail);
    }
    // Own-certificate mode removes only the key text, so what followed it on that line remains.
    if (!config.LetsEncrypt) replace("LETS_ENCRYPT_EMAIL=", "");
    // The comparison is case-sensitive, so "LOCALHOST" counts as another domain. Without Ssl the
    // MinIO domain is never changed.
    if (config.Minio && domain != "localhost") replace("MINIO_DOMAIN_NAME=127.0.0.1", "MINIO_DOMAIN_NAME=" + domain);
  }

  if (config.Metrics) {
    VX_ASSIGN_OR_RETURN(SecretText grafanaSecret, GeneratePassword(lengthInt));
    replaceSecret("GRAFANA_PASSWORD=" + defaultPassword, "GRAFANA_PASSWORD", grafanaSecret);
    // The account lookup happens only when metrics are chosen, so only then can a missing account
    // entry fail the run.
    VX_ASSIGN_OR_RETURN(auto ids, currentUserIds());
    replace("GRAFANA_USER_ID=1000", "GRAFANA_USER_ID=" + ids.uid);
    replace("GRAFANA_GROUP_ID=1000", "GRAFANA_GROUP_ID=" + ids.gid);
  } else {
    env = removeLines(env.text(), "GRAFANA_");
    env = removeLines(env.text(), "PROMETHEUS_");
    replace("#Grafana", "");
    env = removeLines(env.text(), "LOKI_");
  }

  // Nothing above writes .env, so any earlier failure returns before this. The mode 0600 is for a
  // new file; the tests show an existing one keeps its mode.
  return WriteFileAtomic(JoinPath(installDir, ".env"), env.text(), 0600);
}

}  // namespace vexlo::workspace
