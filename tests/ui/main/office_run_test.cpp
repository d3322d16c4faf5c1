// One run from the window through the real office, on files the test makes.
#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QUrl>

#include "engine_choice.h"
#include "gather_messages.h"
#include "office_ahead.h"
#include "office_application.h"
#include "window_fixture.h"

namespace velumar::testing {
namespace {

class OfficeRunTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
  }
  void TearDown() override {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
  }

  QString writeCsv(const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name + ".csv");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }

  // Converts the CSV files to .xls workbooks beside them (one sheet each,
  // named after the file), with an office profile of the test's own.
  void convertToXls(const QStringList& csvFiles) {
    QProcess office;
    // The installation's shared extension cache is every user's: not this test's to write.
    QStringList args = {"-env:UserInstallation=" + QUrl::fromLocalFile(dir.filePath("profile")).toString(),
                        "-env:UNO_SHARED_PACKAGES_CACHE=" + QUrl::fromLocalFile(dir.filePath("shared")).toString(),
                        "--headless", "--norestore", "--nologo", "--convert-to", "xls", "--outdir", dir.path()};
    office.start("soffice", args + csvFiles);
    ASSERT_TRUE(office.waitForStarted(-1));
    ASSERT_TRUE(office.waitForFinished(-1));
    ASSERT_EQ(office.exitCode(), 0) << office.readAllStandardError().toStdString();
  }

  static QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }

  static std::vector<std::string> sheetsOf(const QString& path) {
    auto app = office::startApplication();
    auto book = app->workbooks()->open(path.toStdString());
    std::vector<std::string> names;
    auto sheets = book->sheets();
    for (std::int32_t i = 1; i <= sheets->count(); ++i) names.push_back(sheets->item(i)->name());
    book->close();
    app->quit();
    return names;
  }
};

TEST_F(OfficeRunTest, TheWindowGathersDroppedSourcesIntoTheTarget) {
  writeCsv("t", "target,1\n");
  writeCsv("a", "alpha,2\n");
  const QString b = writeCsv("b", "beta,3\n");
  convertToXls({dir.filePath("t.csv"), dir.filePath("a.csv")});
  const QString target = dir.filePath("t.xls");
  const QString a = dir.filePath("a.xls");
  ASSERT_TRUE(QFile::exists(target) && QFile::exists(a));
  const QByteArray aBefore = digest(a), bBefore = digest(b);

  // As the program runs its window: each job on an office started ahead.
  office::OfficeAhead offices;
  offices.prepare();
  TestWindow w(xls::defaultEngines(offices.starter(), messages::kOfficeName));
  w.show();
  QApplication::setActiveWindow(&w);

  // The sources by a drop, in its order; the target by its dialog.
  drop(w.lstFiles, filesData({a, b}));
  ASSERT_EQ(w.lstFiles->count(), 2);
  w.choices = {target};
  QTest::mouseClick(w.cmdRefer, Qt::LeftButton);
  ASSERT_EQ(w.txtOutput->text(), target);

  QTest::mouseClick(w.optPosition[1], Qt::LeftButton);  // behind the last sheet
  QTest::mouseClick(w.cmdExecute, Qt::LeftButton);

  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].icon, QMessageBox::Information) << w.messages[0].text.toStdString();
  EXPECT_EQ(w.messages[0].text.toStdString(), messages::completion(target.toStdString()));
  EXPECT_EQ(w.progressValue(), 100.0f);
  EXPECT_EQ(w.pbar->value(), 100);
  EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);

  EXPECT_EQ(sheetsOf(target), (std::vector<std::string>{"t", "a", "b"}));
  EXPECT_EQ(digest(a), aBefore) << "a source is never written";
  EXPECT_EQ(digest(b), bBefore);

  // The next job, on the next office.
  QTest::mouseClick(w.cmdExecute, Qt::LeftButton);
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.messages[1].icon, QMessageBox::Information) << w.messages[1].text.toStdString();
  EXPECT_EQ(sheetsOf(target), (std::vector<std::string>{"t", "a", "b", "a (2)", "b (2)"}));
}

}  // namespace
}  // namespace velumar::testing
