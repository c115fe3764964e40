#include "cli/root.hpp"

namespace vexlo::cli {

int Execute(int, char**) { return 0; }

}  // namespace vexlo::cli
