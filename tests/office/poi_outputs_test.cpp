// The last test of a ctest run: every workbook that the run's tests read
// back, opened by Apache POI in one run of Java.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "office_testkit.h"

namespace velumar {
namespace {

// A workbook that POI cannot open is named with the tests that read it
// back; one it opens is not.
TEST(PoiOutputs, AWorkbookPoiCannotOpenIsNamedWithItsReaders) {
  if (!testkit::poiInstalled()) GTEST_SKIP() << "Apache POI is not installed";
  testkit::TempFolder queue;
  EXPECT_EQ(testkit::runPython("import sys, xlwt\nb = xlwt.Workbook()\nb.add_sheet('s').write(0, 0, '=1')\n"
                               "b.save(sys.argv[1])\n",
                               {queue / "good.xls"}),
            "");
  const std::string good = testkit::readBytes(queue / "good.xls");
  testkit::writeBytes(queue / "cut.xls", good.substr(0, good.size() / 2));
  testkit::writeBytes(queue / "cut.from", "Suite.Test: /somewhere/target.xls\n");
  const std::vector<std::string> faults = testkit::poiFaultsIn(queue.path());
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find(queue / "cut.xls"), std::string::npos) << faults[0];
  EXPECT_NE(faults[0].find("Suite.Test: /somewhere/target.xls"), std::string::npos) << faults[0];
}

TEST(PoiOutputs, EveryWorkbookReadBackOpensCleanly) {
  if (!testkit::poiInstalled()) GTEST_SKIP() << "Apache POI is not installed";
  const char* queue = std::getenv("VELUMAR_POI_QUEUE");
  if (!queue || !*queue) GTEST_SKIP() << "run by ctest, which names the folder of the workbooks read back";
  for (const std::string& fault : testkit::poiFaultsIn(queue)) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace velumar
