// `cmake --install` puts the program, its icon and its desktop entry where a
// Linux desktop looks for them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

namespace {

std::map<QString, QString> readDesktopEntry(const QString& path) {
  std::map<QString, QString> keys;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
  QString group;
  for (const QString& raw : QString::fromUtf8(f.readAll()).split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      group = line;
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (group == QStringLiteral("[Desktop Entry]") && eq > 0)
      keys[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
  }
  return keys;
}

TEST(Install, PutsProgramIconAndDesktopEntryInThePrefix) {
  QTemporaryDir prefix;
  ASSERT_TRUE(prefix.isValid());
  QProcess cmake;
  cmake.setProcessChannelMode(QProcess::MergedChannels);
  cmake.start(QStringLiteral(VELUMAR_CMAKE),
              {QStringLiteral("--install"), QStringLiteral(VELUMAR_BUILD_DIR),
               QStringLiteral("--prefix"), prefix.path()});
  ASSERT_TRUE(cmake.waitForFinished(120000));
  ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();

  const QDir root(prefix.path());
  const QFileInfo program(root.filePath(QStringLiteral("bin/Velumar")));
  EXPECT_TRUE(program.isFile());
  EXPECT_TRUE(program.isExecutable());

  const QString iconPath = root.filePath(QStringLiteral("share/icons/hicolor/32x32/apps/velumar.png"));
  const QImage icon(iconPath);
  ASSERT_FALSE(icon.isNull()) << iconPath.toStdString();
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_TRUE(icon.hasAlphaChannel());

  auto entry = readDesktopEntry(root.filePath(QStringLiteral("share/applications/velumar.desktop")));
  EXPECT_EQ(entry["Type"], QStringLiteral("Application"));
  EXPECT_EQ(entry["Name"], QStringLiteral("Velumar"));
  EXPECT_FALSE(entry["Name[ja]"].isEmpty());
  EXPECT_EQ(entry["Comment[ja]"], QStringLiteral("Excelのシートを集めてひとつのブックに！"));
  // The desktop finds the program on the PATH and the icon by its theme name.
  EXPECT_EQ(entry["Exec"], program.fileName());
  EXPECT_EQ(entry["Icon"], QFileInfo(iconPath).completeBaseName());
  EXPECT_TRUE(entry["Categories"].split(u';').contains(QStringLiteral("Office")));
}

}  // namespace
