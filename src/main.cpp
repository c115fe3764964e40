/*
 * Entry point: ignores write signals, then returns the CLI's exit code.
 */
#include "cli/root.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
  vexlo::IgnoreWriteSignals();
  return vexlo::cli::Execute(argc, argv);
}
