// Interrupts (SIGINT, SIGTERM, SIGHUP) during a long flow: while an InterruptScope
// lives, these signals only raise a flag; the flow notices it between steps, the
// HTTP client aborts its transfer, and a running child is waited for.
#pragma once

namespace vexlo {

bool Interrupted();

// Ignores SIGPIPE and SIGXFSZ for the rest of the run: a write to a pipe nobody reads
// any more, or past the file size limit (ulimit -f), then fails with EPIPE or EFBIG
// like any other failed write, and the work ends through its usual clean-up. Children
// start with both back at their defaults.
void IgnoreWriteSignals();

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace vexlo
