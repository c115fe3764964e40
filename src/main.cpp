#include "cli/root.hpp"

int main(int argc, char** argv) { return vexlo::cli::Execute(argc, argv); }
