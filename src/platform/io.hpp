// The effects a flow may use, passed as one bundle so tests can swap in fakes.
#pragma once

#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"

namespace vexlo {

struct Io {
  Terminal& term;
  ProcessRunner& proc;
  HttpClient& http;
};

// The real terminal, process runner and HTTP client; the runner's children inherit
// the whole environment (the tool itself withholds its secrets: cli::Execute).
Io SystemIo();

}  // namespace vexlo
