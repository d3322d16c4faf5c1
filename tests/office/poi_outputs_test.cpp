// The last test of a ctest run: every workbook that the run's tests read
// back, opened by Apache POI in one run of Java.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "office_testkit.h"

namespace velumar {
namespace {

TEST(PoiOutputs, EveryWorkbookReadBackOpensCleanly) {
  if (!testkit::poiInstalled()) GTEST_SKIP() << "Apache POI is not installed";
  const char* queue = std::getenv("VELUMAR_POI_QUEUE");
  if (!queue || !*queue) GTEST_SKIP() << "run by ctest, which names the folder of the workbooks read back";
  for (const std::string& fault : testkit::poiFaultsIn(queue)) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace velumar
