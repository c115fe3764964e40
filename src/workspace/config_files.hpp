// The configuration folder copied from a release package, the data folders of the
// chosen components, and the Traefik copy of own-certificate mode.
//
// Permissions given here are reduced by the process's file-creation mask; existing
// folders and files keep theirs (shell scripts under config/ excepted).
#pragma once

#include <string>
#include <vector>

#include "model/records.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::workspace {

// Copies tempDir + "/config" into installDir + "/config" (made 0755 when missing),
// skipping entries named in ignoreList at every depth, then makes every "*.sh"
// file under the destination 0755 with LF line ends. Prints its progress line.
[[nodiscard]] Status PrepareConfigDirectory(const Io& io, const std::string& tempDir, const std::string& installDir,
                                            const std::vector<std::string>& ignoreList);

// Creates the data folders of the chosen components (0777, parents included).
[[nodiscard]] Status GenerateDataDir(const std::string& installDir, const ComposeConfig& config);

// Own-certificate mode: copies config/traefik/dynamic_conf.yaml to
// data/traefik/dynamic_conf.yaml, replacing an earlier copy.
[[nodiscard]] Status CopyTraefikCertConfig(const std::string& installDir);

}  // namespace vexlo::workspace
