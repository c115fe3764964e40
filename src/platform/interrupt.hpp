// Interrupts (SIGINT, SIGTERM, SIGHUP) during a long flow: while an InterruptScope
// lives, these signals only raise a flag; the flow notices it between steps, the
// HTTP client aborts its transfer, and a running child is waited for.
#pragma once

namespace vexlo {

bool Interrupted();

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

}  // namespace vexlo
