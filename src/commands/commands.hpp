// The command flows. Each reads its settings, does its work and returns an error
// value; the run sequence prints a failure and sets the exit code.
#pragma once

#include "cli/settings.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::commands {

[[nodiscard]] Status checkForUpdate(const Io& io, const cli::Settings& settings);
[[nodiscard]] Status install(const Io& io, const cli::Settings& settings);
[[nodiscard]] Status restartVxBackend(const Io& io, const cli::Settings& settings);
[[nodiscard]] Status start(const Io& io, const cli::Settings& settings);
[[nodiscard]] Status stop(const Io& io, const cli::Settings& settings);
[[nodiscard]] Status update(const Io& io, const cli::Settings& settings);

}  // namespace vexlo::commands
