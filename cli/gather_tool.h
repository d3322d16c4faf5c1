// The command-line tool's whole run, the same on every system: its
// arguments (UTF-8, the program's name first) in, its exit code out (0 done,
// 1 failed or refused, 2 a usage error). Each system's entry point turns
// its own arguments into these and ends interrupted jobs first.
#pragma once

#include <string>
#include <vector>

int runGatherTool(const std::vector<std::string>& args);
