// Prints the manual page vexlo-cli(1) in roff; used by the build to package it.
#include <iostream>

#include "cli/man_page.hpp"

int main() {
  std::cout << vexlo::cli::ManPage() << std::flush;
  return std::cout ? 0 : 1;
}
