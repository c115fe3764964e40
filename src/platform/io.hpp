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

// The real terminal, process runner and HTTP client.
Io SystemIo();

}  // namespace vexlo
