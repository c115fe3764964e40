// The command flows. Each does its work with the options it is given and returns an
// error value; the run sequence prints a failure and sets the exit code.
#pragma once

#include "commands/options.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::commands {

[[nodiscard]] Status checkForUpdate(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status install(const Io& io, const InstallOptions& options);
[[nodiscard]] Status rollback(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status restartVxBackend(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status start(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status stop(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status update(const Io& io, const InstallDirOptions& options);

}  // namespace vexlo::commands
