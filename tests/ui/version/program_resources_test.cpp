// The program icon as the windows load it, and the Windows version resource
// as a resource compiler builds it.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <map>
#include <vector>

#include "program_icon.h"

namespace {

quint16 u16(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 u32(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint32>(b.constData() + at);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

TEST(ProgramIcon, IsOne32x32ImageOf256ColoursWithAOneBitMask) {
  const QByteArray ico = readFile(QString::fromLatin1(velumar::resources::kProgramIconPath));
  ASSERT_GE(ico.size(), 22 + 40);
  EXPECT_EQ(u16(ico, 0), 0);  // reserved
  EXPECT_EQ(u16(ico, 2), 1);  // an icon
  ASSERT_EQ(u16(ico, 4), 1);  // one image
  EXPECT_EQ(quint8(ico[6]), 32);
  EXPECT_EQ(quint8(ico[7]), 32);
  EXPECT_EQ(u16(ico, 12), 8);  // bits per pixel
  const quint32 imageSize = u32(ico, 14);
  const quint32 offset = u32(ico, 18);
  ASSERT_EQ(qsizetype(offset) + imageSize, ico.size());

  // BITMAPINFOHEADER: twice the height for the colour rows and the mask.
  EXPECT_EQ(u32(ico, offset), 40u);
  EXPECT_EQ(u32(ico, offset + 4), 32u);
  EXPECT_EQ(u32(ico, offset + 8), 64u);
  EXPECT_EQ(u16(ico, offset + 14), 8);
  EXPECT_EQ(u32(ico, offset + 16), 0u);  // uncompressed
  const quint32 colours = u32(ico, offset + 32);
  EXPECT_TRUE(colours == 0 || colours == 256) << colours;
  // Header, 256 palette entries, 32 x 32 bytes of colour, 32 rows of 4 mask bytes.
  EXPECT_EQ(imageSize, 40u + 256 * 4 + 32 * 32 + 32 * 4);

  QImageReader reader(QString::fromLatin1(velumar::resources::kProgramIconPath));
  EXPECT_EQ(reader.format(), QByteArray("ico"));
  const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.size(), QSize(32, 32));
  int clear = 0, opaque = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int alpha = qAlpha(image.pixel(x, y));
      clear += alpha == 0;
      opaque += alpha == 255;
    }
  EXPECT_GT(clear, 0);
  EXPECT_GT(opaque, 0);
  EXPECT_EQ(clear + opaque, 32 * 32);

  // The PNG installed for desktops is the same picture.
  const QImage png = QImage(QStringLiteral(VELUMAR_ICON_PNG))
                         .convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(png.size(), QSize(32, 32));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const QRgb a = image.pixel(x, y), b = png.pixel(x, y);
      ASSERT_EQ(qAlpha(a), qAlpha(b)) << x << "," << y;
      if (qAlpha(a)) {
        ASSERT_EQ(a, b) << x << "," << y;
      }
    }

  const QIcon icon = velumar::resources::programIcon();
  EXPECT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
}

// One entry of a compiled .res file.
struct Resource {
  quint16 type = 0;  // numeric types only: RT_ICON 3, RT_GROUP_ICON 14, RT_VERSION 16
  quint16 name = 0;
  quint16 language = 0;
  QByteArray data;
};

// Reads an id or a name; names give 0.
quint16 readId(const QByteArray& b, qsizetype& at) {
  if (u16(b, at) == 0xFFFF) {
    const quint16 id = u16(b, at + 2);
    at += 4;
    return id;
  }
  while (u16(b, at) != 0) at += 2;
  at += 2;
  return 0;
}

std::vector<Resource> parseRes(const QByteArray& b) {
  std::vector<Resource> out;
  qsizetype at = 0;
  while (at + 32 <= b.size()) {
    const quint32 dataSize = u32(b, at), headerSize = u32(b, at + 4);
    qsizetype p = at + 8;
    Resource r;
    r.type = readId(b, p);
    r.name = readId(b, p);
    r.language = u16(b, at + headerSize - 10);
    r.data = b.mid(at + headerSize, dataSize);
    if (dataSize) out.push_back(r);
    at = (at + headerSize + dataSize + 3) & ~qsizetype(3);
  }
  return out;
}

// A node of VS_VERSIONINFO: key, value and children.
struct VersionNode {
  QString key;
  quint16 type = 0;  // 1: text
  QByteArray value;
  std::vector<VersionNode> children;

  const VersionNode* find(const QString& k) const {
    for (const auto& c : children)
      if (c.key == k) return &c;
    return nullptr;
  }
  QString text() const {
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(value.constData()),
                                   value.size() / 2);
    while (s.endsWith(QChar(0))) s.chop(1);
    return s;
  }
};

VersionNode parseVersionNode(const QByteArray& b, qsizetype at) {
  VersionNode n;
  const quint16 length = u16(b, at), valueLength = u16(b, at + 2);
  n.type = u16(b, at + 4);
  qsizetype p = at + 6;
  while (u16(b, p) != 0) {
    n.key.append(QChar(u16(b, p)));
    p += 2;
  }
  p = (p + 2 + 3) & ~qsizetype(3);
  const qsizetype valueBytes = n.type == 1 ? valueLength * 2 : valueLength;
  n.value = b.mid(p, valueBytes);
  p = (p + valueBytes + 3) & ~qsizetype(3);
  while (p + 6 < at + length) {
    n.children.push_back(parseVersionNode(b, p));
    p = (p + u16(b, p) + 3) & ~qsizetype(3);
  }
  return n;
}

TEST(VersionResource, CompilesWithTheProgramVersionAndTheJapaneseStrings) {
  const QString rc = QStringLiteral(VELUMAR_LLVM_RC);
  if (rc.isEmpty()) GTEST_SKIP() << "no llvm-rc to compile the resource with";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString res = dir.filePath(QStringLiteral("velumar.res"));
  QProcess compiler;
  // /C 65001: what "#pragma code_page(65001)" tells the Windows compilers. The "--" keeps
  // an input path such as /check/... from being read as the /C option.
  compiler.start(rc, {QStringLiteral("/C"), QStringLiteral("65001"), QStringLiteral("/FO"), res,
                      QStringLiteral("--"), QStringLiteral(VELUMAR_RC_FILE)});
  ASSERT_TRUE(compiler.waitForFinished(60000));
  ASSERT_EQ(compiler.exitCode(), 0) << compiler.readAllStandardError().toStdString();

  const std::vector<Resource> resources = parseRes(readFile(res));
  std::map<quint16, const Resource*> byType;
  for (const auto& r : resources) {
    byType[r.type] = &r;
    EXPECT_EQ(r.language, 0x0411) << "type " << r.type;
  }
  ASSERT_TRUE(byType.count(16));
  ASSERT_TRUE(byType.count(14));
  ASSERT_TRUE(byType.count(3));
  EXPECT_EQ(byType[14]->name, 1);
  // The icon image is the one of resources/velumar.ico.
  const QByteArray ico = readFile(QString::fromLatin1(velumar::resources::kProgramIconPath));
  EXPECT_EQ(byType[3]->data, ico.mid(u32(ico, 18)));

  const VersionNode info = parseVersionNode(byType[16]->data, 0);
  EXPECT_EQ(info.key, QStringLiteral("VS_VERSION_INFO"));
  ASSERT_EQ(info.value.size(), 52);
  EXPECT_EQ(u32(info.value, 0), 0xFEEF04BDu);
  EXPECT_EQ(u32(info.value, 8), 0x00010000u);   // file version 1.0.
  EXPECT_EQ(u32(info.value, 12), 0x00000000u);  //              .0.0
  EXPECT_EQ(u32(info.value, 16), 0x00010000u);  // product version 1.0.
  EXPECT_EQ(u32(info.value, 20), 0x00000000u);  //                 .0.0
  EXPECT_EQ(u32(info.value, 36), 1u);           // an application

  const VersionNode* strings = info.find(QStringLiteral("StringFileInfo"));
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, QStringLiteral("041104B0"));
  const std::map<QString, QString> expected = {
      {QStringLiteral("FileVersion"), QStringLiteral("1.00")},
      {QStringLiteral("ProductVersion"), QStringLiteral("1.00")},
      {QStringLiteral("FileDescription"), QStringLiteral("Excelのシートを集めてひとつのブックに！")},
      {QStringLiteral("ProductName"), QStringLiteral("Velumar")},
      {QStringLiteral("InternalName"), QStringLiteral("Velumar")},
      {QStringLiteral("OriginalFilename"), QStringLiteral("Velumar.exe")},
  };
  for (const auto& [key, value] : expected) {
    const VersionNode* field = table.find(key);
    ASSERT_NE(field, nullptr) << key.toStdString();
    EXPECT_EQ(field->text(), value) << key.toStdString();
  }

  const VersionNode* vars = info.find(QStringLiteral("VarFileInfo"));
  ASSERT_NE(vars, nullptr);
  const VersionNode* translation = vars->find(QStringLiteral("Translation"));
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4);
  EXPECT_EQ(u16(translation->value, 0), 0x0411);
  EXPECT_EQ(u16(translation->value, 2), 1200);
}

}  // namespace
