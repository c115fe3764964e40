// The manual page vexlo-cli(1), written in roff (man macros) from the command tree.
#pragma once

#include <string>

namespace vexlo::cli {

// The whole page: commands and their options, option syntax, environment variables,
// exit status. Same text for the same build.
std::string ManPage();

}  // namespace vexlo::cli
