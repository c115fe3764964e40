/*
 * Reports on an installed stack and returns whether it is healthy. inspect gathers the config, the
 * update journal, a newer-release lookup and the service states into a Report without ever
 * failing: whatever it cannot find out leaves a field empty and adds a problem. The Report is
 * printed either as one JSON document (toJson) or as text (toText). status returns true exactly
 * when the problem list is empty. In JSON mode all other output of the flow goes to a buffer that
 * is never printed.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "commands/commands.hpp"
#include "commands/flow_support.hpp"
#include "commands/report.hpp"
#include "docker/compose.hpp"
#include "docker/services.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "release/release_index.hpp"
#include "workspace/backup.hpp"
#include "workspace/record.hpp"

namespace vexlo::commands {
namespace {

// The state of one service: its container's, or "missing" when it has none.
struct ServiceState {
  std::string name;
  std::string state;
  std::string health;
  // Taken from the container; 0 for a missing service.
  int exitCode = 0;
  std::string status;
  // Running, and healthy where a health check exists; always false for a missing service.
  bool ok = false;
};

// Everything status finds out; what could not be found out is empty, with the reason
// among the problems.
struct Report {
  std::string installDir;
  std::optional<VersionInfo> release;
  std::optional<ComposeConfig> choices;
  // True only when the lookup was turned off; lets the text tell "not checked" from "unknown".
  bool lookupSkipped = false;
  std::optional<release::NewerRelease> lookup;
  std::optional<std::string> lookupError;
  std::optional<std::vector<ServiceState>> services;
  std::vector<std::string> problems;
};

// What is wrong with a service in a few words ("exited (exit code 1)"), or how it runs.
std::string describe(const ServiceState& s) {
  // Examples: a running container with health "healthy" gives "running (healthy)", one without
  // health gives "running".
  if (s.state == "missing") return "no container";
  if (s.state == "exited") return "exited (exit code " + std::to_string(s.exitCode) + ")";
  if (!s.health.empty()) return s.state + " (" + s.health + ")";
  return s.state;
}

// The services the stack's files define, each with its container's state; containers
// of services the files do not name are listed as well.
Result<std::vector<ServiceState>> collectServices(const Io& io, const std::string& installDir) {
  // Either listing failing makes the whole result an error, which inspect records as a problem.
  VX_ASSIGN_OR_RETURN(auto names, docker::ListComposeServices(io, installDir));
  VX_ASSIGN_OR_RETURN(auto containers, docker::ListServiceContainers(io, installDir));
  std::vector<ServiceState> states;
  for (const auto& c : containers) {
    // Running, and healthy where the image has a health check.
    const bool ok = c.state == "running" && (c.health.empty() || c.health == "healthy");
    states.push_back({c.service, c.state, c.health, c.exitCode, c.status, ok});
  }
  for (const auto& name : names) {
    // A service is marked missing only when no container names it; e.g. services db and web with
    // one running web container give db missing, then web.
    if (std::none_of(states.begin(), states.end(), [&](const ServiceState& s) { return s.name == name; }))
      states.push_back({name, "missing", "", 0, "", false});
  }
  // Stable, so several containers of one service keep the order in which they were listed.
  std::stable_sort(states.begin(), states.end(),
                   [](const ServiceState& a, const ServiceState& b) { return a.name < b.name; });
  return states;
}

Report inspect(const Io& io, const std::string& installDir, const StatusOptions& options) {
  Report r;
  r.installDir = installDir;

  // What is installed.
  if (auto config = workspace::GetConfigFromFile(installDir); !config) {
    // An unreadable config leaves release and choices empty; a readable one lacking a part adds a
    // problem for that part only.
    r.problems.push_back("cannot read config.json: " + config.error().message);
  } else {
    r.release = config->versionInfo;
    r.choices = config->composeConfig;
    if (!r.release) r.problems.push_back("config.json holds no \"version_info\"");
    if (!r.choices) r.problems.push_back("config.json holds no \"compose_config\"");
  }
  // An update that was killed while it changed files.
  if (auto journal = workspace::ReadJournal(installDir); !journal) {
    // A read error and a present journal are both problems; no journal adds nothing.
    r.problems.push_back("cannot read the update journal: " + journal.error().message);
  } else if (*journal) {
    r.problems.push_back("the update from release " + (*journal)->from + " to " + (*journal)->to +
                         " did not finish: run update to finish it or rollback to return to " + (*journal)->from);
  }

  // Whether a newer release exists.
  r.lookupSkipped = !options.checkRelease;
  // The lookup needs the installed package version, so with no release known nothing is looked up
  // and neither lookup nor error is set.
  if (options.checkRelease && r.release) {
    if (auto lookup = release::HasNewerRelease(io, r.release->PackageVersion); !lookup) {
      r.lookupError = lookup.error().message;
      r.problems.push_back("cannot check for a newer release: " + *r.lookupError);
    } else {
      r.lookup = *lookup;
    }
  }

  // Whether it runs.
  if (auto valid = docker::IsComposeFileValid(installDir); !valid) {
    // The services are listed only when the compose file is valid.
    r.problems.push_back("install folder does not contain a valid compose file: " + valid.error().message);
  } else if (auto services = collectServices(io, installDir); !services) {
    r.problems.push_back("cannot list the services: " + services.error().message);
  } else {
    r.services = *services;
    // An empty service list is a problem even though no single service failed.
    if (r.services->empty()) r.problems.push_back("the compose files define no services");
    for (const auto& s : *r.services) {
      // Each service that is not ok adds one problem line, e.g. "db: no container".
      if (!s.ok) r.problems.push_back(s.name + ": " + describe(s));
    }
  }
  return r;
}

nlohmann::ordered_json toJson(const Report& r) {
  nlohmann::ordered_json doc;
  doc["install_dir"] = r.installDir;
  // release, choices and services are null when unknown, so a reader can tell unknown from empty.
  doc["release"] = r.release ? ReleaseJson(*r.release) : nlohmann::ordered_json(nullptr);
  if (r.choices) {
    doc["choices"] = {{"ssl", r.choices->Ssl},
                      {"lets_encrypt", r.choices->LetsEncrypt},
                      {"minio", r.choices->Minio},
                      {"postgres", r.choices->Postgres},
                      {"metrics", r.choices->Metrics}};
  } else {
    doc["choices"] = nullptr;
  }
  doc["update"] = UpdateJson(r.lookup, r.lookupError);
  if (r.services) {
    doc["services"] = nlohmann::ordered_json::array();
    for (const auto& s : *r.services) {
      doc["services"].push_back({{"name", s.name},
                                 {"state", s.state},
                                 {"health", s.health},
                                 {"exit_code", s.exitCode},
                                 {"status", s.status},
                                 {"ok", s.ok}});
    }
  } else {
    doc["services"] = nullptr;
  }
  // healthy is false whenever any problem was found, not only a service one.
  doc["healthy"] = r.problems.empty();
  doc["problems"] = r.problems;
  return doc;
}

// The report as lines for a person; text from elsewhere (the record, Docker) is shown
// with control characters escaped.
std::string toText(const Report& r) {
  std::string out = "Install directory: " + r.installDir + "\n";
  if (const auto& v = r.release) {
    out += "Release: " + EscapeControls(v->PackageVersion) + " (backend " + EscapeControls(v->BackendVersion) +
           ", client " + EscapeControls(v->ClientVersion) + ", config " + EscapeControls(v->ConfigVersion) + ")\n";
  } else {
    out += "Release: unknown\n";
  }
  if (const auto& c = r.choices) {
    out += std::string("Components: SSL ") + BoolText(c->Ssl) + ", Let's Encrypt " + BoolText(c->LetsEncrypt) +
           ", Minio " + BoolText(c->Minio) + ", Postgres " + BoolText(c->Postgres) + ", Metrics " +
           BoolText(c->Metrics) + "\n";
  } else {
    out += "Components: unknown\n";
  }
  if (r.lookup && r.lookup->newer) {
    out += "Newer release: " + EscapeControls(r.lookup->latest.PackageVersion) + " available\n";
  } else if (r.lookup) {
    out += "Newer release: none\n";
  } else {
    out += r.lookupSkipped ? "Newer release: not checked\n" : "Newer release: unknown\n";
  }
  if (r.services) {
    out += "Services:\n";
    size_t width = 0;
    // Names are padded to the longest one plus two spaces: with db and minio, db is followed by
    // five spaces and minio by two.
    for (const auto& s : *r.services) width = std::max(width, s.name.size());
    for (const auto& s : *r.services) {
      out += "  " + EscapeControls(s.name) + std::string(width - s.name.size() + 2, ' ') + EscapeControls(describe(s)) +
             "\n";
    }
  } else {
    out += "Services: unknown\n";
  }
  // With no problems the text ends with the healthy line and no problem list.
  if (r.problems.empty()) return out + "Healthy: every service is running\n";
  out += "Problems:\n";
  for (const auto& p : r.problems) out += "  - " + EscapeControls(p) + "\n";
  return out;
}

}  // namespace

Result<bool> status(const Io& io, const StatusOptions& options) {
  // With --json the document is all that is printed.
  BufferTerminal quiet;
  // The buffer swallows flow output only in JSON mode; process and HTTP access are those of the
  // caller's Io.
  const Io flowIo{options.json ? static_cast<Terminal&>(quiet) : io.term, io.proc, io.http};
  VX_ASSIGN_OR_RETURN(auto installDir,
                      ValidateDefault(flowIo, options.common.nonInteractive, options.common.installDir));
  const Report report = inspect(flowIo, installDir, options);
  // Only the final report goes to the caller's terminal.
  io.term.Write(options.json ? JsonDocumentText(toJson(report)) + "\n" : toText(report));
  // An error is returned only when the install directory cannot be validated; otherwise the result
  // is true exactly when no problem was found.
  return report.problems.empty();
}

}  // namespace vexlo::commands
