#include "platform/io.hpp"

namespace vexlo {

Io SystemIo() {
  Terminal& term = StdTerminal();
  return Io{term, SystemProcessRunner(term), SystemHttpClient()};
}

}  // namespace vexlo
