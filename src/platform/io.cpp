/*
 * Builds the real effects bundle; the runner is made once and shared by every call.
 */
#include "platform/io.hpp"

namespace vexlo {

Io SystemIo() {
  Terminal& term = StdTerminal();
  static const std::unique_ptr<ProcessRunner> runner = NewSystemProcessRunner(term);
  return Io{term, *runner, SystemHttpClient()};
}

}  // namespace vexlo
