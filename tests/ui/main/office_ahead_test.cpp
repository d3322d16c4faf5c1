// The window's office started ahead through the office module, as the
// program loads it: only while the chosen files hold one that only the
// office reads, ended once none does.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <chrono>
#include <thread>

#include "engine_choice.h"
#include "frmMain.h"
#include "gather_messages.h"
#include "office_for_files.h"
#include "office_loader.h"
#include "office_testkit.h"

namespace velumar {
namespace {

// Waits, with the window's events going on, until an office of the prefix
// runs (`running`) or none does; false if that does not come within `wait`.
bool waitUntil(const std::string& prefix, bool running, std::chrono::seconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  do {
    QTest::qWait(50);
    if (testkit::processesWith(prefix).empty() != running) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

TEST(OfficeAhead, StartsOnlyWhileAChosenFileNeedsTheOffice) {
  testkit::TempFolder dir;
  auto& kit = testkit::OfficeKit::instance();
  kit.makeXls(dir / "plain.xls", {{"p", {{"A1", "1"}}}});
  kit.makeAs(dir / "new.xls", {{"n", {{"A1", "1"}}}}, "Calc MS Excel 2007 XML");
  testkit::OfficeKit::shutdown();
  testkit::writeBytes(dir / "list.csv", "1,2\n");

  office::OfficeOptions options;
  options.profilePrefix = testkit::uniquePrefix("ahead");
  {
    office::OfficeOnDemand offices(options);
    frmMain window(xls::defaultEngines(offices.starter(), messages::kOfficeName));
    new ui::OfficeForChosenFiles(window, offices);
    window.txtOutput->setText(QString::fromStdString(dir / "plain.xls"));
    window.lstFiles_OLEDragDrop({QString::fromStdString(dir / "plain.xls"), QString::fromStdString(dir / "list.csv")});
    EXPECT_FALSE(waitUntil(options.profilePrefix, true, std::chrono::seconds(2))) << "no office for such files";

    window.lstFiles_OLEDragDrop({QString::fromStdString(dir / "new.xls")});
    EXPECT_TRUE(waitUntil(options.profilePrefix, true, std::chrono::seconds(60)));

    window.lstFiles->clear();
    EXPECT_TRUE(waitUntil(options.profilePrefix, false, std::chrono::seconds(30))) << "ended with the last such file";

    window.lstFiles_OLEDragDrop({QString::fromStdString(dir / "new.xls")});
    EXPECT_TRUE(waitUntil(options.profilePrefix, true, std::chrono::seconds(60)));
  }
  EXPECT_TRUE(waitUntil(options.profilePrefix, false, std::chrono::seconds(30))) << "ended with the window";
  EXPECT_EQ(testkit::tempEntriesWith(options.profilePrefix), std::vector<std::string>{});
}

}  // namespace
}  // namespace velumar
