/*
 * Builds the two JSON pieces shared by the --json outputs; ordered_json keeps fields in the order
 * written, so the field order is fixed. UpdateJson starts from null fields and fills available,
 * latest and changelog only when a lookup is present.
 */
#include "commands/report.hpp"

namespace vexlo::commands {

nlohmann::ordered_json ReleaseJson(const VersionInfo& info) {
  return {{"package", info.PackageVersion},
          {"backend", info.BackendVersion},
          {"client", info.ClientVersion},
          {"config", info.ConfigVersion}};
}

nlohmann::ordered_json UpdateJson(const std::optional<release::NewerRelease>& lookup,
                                  const std::optional<std::string>& error) {
  // The error is set independently of the lookup, so a null error only means none was passed.
  nlohmann::ordered_json update = {{"checked", lookup.has_value()},
                                   {"available", nullptr},
                                   {"latest", nullptr},
                                   {"changelog", nullptr},
                                   {"error", error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr)}};
  if (lookup) {
    update["available"] = lookup->newer;
    update["latest"] = ReleaseJson(lookup->latest);
    update["changelog"] = lookup->latest.Changelog;
  }
  return update;
}

}  // namespace vexlo::commands
