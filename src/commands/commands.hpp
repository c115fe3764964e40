// The command flows. Each does its work with the options it is given and returns an
// error value; the run sequence prints a failure and sets the exit code.
#pragma once

#include "commands/options.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"

namespace vexlo::commands {

// Reports whether a newer release than the installed one exists; true when one does.
[[nodiscard]] Result<bool> checkForUpdate(const Io& io, const CheckUpdateOptions& options);
[[nodiscard]] Status install(const Io& io, const InstallOptions& options);
[[nodiscard]] Status rollback(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status restartVxBackend(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status start(const Io& io, const InstallDirOptions& options);
// Reports what is installed, whether a newer release exists and the state of each
// service; true when nothing is wrong (every service running and healthy, the record
// readable, the release lookup done or skipped).
[[nodiscard]] Result<bool> status(const Io& io, const StatusOptions& options);
[[nodiscard]] Status stop(const Io& io, const InstallDirOptions& options);
[[nodiscard]] Status update(const Io& io, const InstallDirOptions& options);

}  // namespace vexlo::commands
