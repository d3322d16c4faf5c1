#include <string>
#include <vector>

#include "gather_tool.h"
#include "signal_cleanup.h"

int main(int argc, char** argv) {
  // Before any thread starts: an interrupted job leaves nothing behind.
  velumar::files::endJobsOnSignals();
  return runGatherTool(std::vector<std::string>(argv, argv + argc));
}
