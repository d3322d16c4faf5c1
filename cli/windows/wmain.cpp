// The tool's entry on Windows: its arguments as UTF-16 (-municode), made
// UTF-8 for the rest of the program.
#include <string>
#include <vector>

#include "gather_tool.h"
#include "signal_cleanup.h"
#include "wide_paths.h"

int wmain(int argc, wchar_t** argv) {
  // Ctrl+C, Ctrl+Break and a closed console leave nothing behind.
  velumar::files::endJobsOnSignals();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(velumar::windows::utf8Of(argv[i]));
  return runGatherTool(args);
}
