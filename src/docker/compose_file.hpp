// Assembly of the install directory's docker-compose.yaml from a release's compose
// fragments, merged by Docker Compose.
#pragma once

#include <string>

#include "model/records.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::docker {

// Merges the fragments of <tmpDir>/compose chosen by `config` with `config
// --no-interpolate --no-path-resolution`, puts the marker line first, turns the
// placeholder ports, data paths and project name into variable references and
// replaces <installDir>/docker-compose.yaml atomically (new file 0644; an existing one
// keeps its mode). A failed merge or write leaves an earlier file as it was; a failed
// merge's error carries what Docker Compose said on standard error. Prints nothing.
[[nodiscard]] Status CreateComposeFile(const Io& io, const std::string& installDir, const std::string& tmpDir,
                                       const ComposeConfig& config);

}  // namespace vexlo::docker
