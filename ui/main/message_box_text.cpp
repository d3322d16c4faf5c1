#include "message_box_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <algorithm>

#include "message_lines.h"

namespace velumar::ui {

namespace {

// The widest a message box may grow before Qt wraps its text: half the
// screen, at most 500 pixels.
int widthBeforeQtWraps(const QWidget& box) {
  const QScreen* screen = box.screen();
  const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
  return std::min(screenWidth / 2, 500);
}

QString joined(const std::vector<std::u16string>& lines) {
  QStringList parts;
  for (const std::u16string& line : lines) parts << QString::fromStdU16String(line);
  return parts.join(QLatin1Char('\n'));
}

}  // namespace

void fitTextToBox(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label || !box.layout()) return;
  // Plain text, so that the lines are the label's lines as they stand.
  box.setTextFormat(Qt::PlainText);
  box.ensurePolished();
  const std::u16string text = box.text().toStdU16String();
  const QFontMetrics metrics(label->font());
  const TextWidth width = [&metrics](std::u16string_view piece) {
    return metrics.horizontalAdvance(QString(reinterpret_cast<const QChar*>(piece.data()), qsizetype(piece.size())));
  };
  // The label gets what the box leaves beside its icon and margins, as the
  // box's layout works it out for the lines made.
  const int boxLimit = widthBeforeQtWraps(box);
  int allowed = boxLimit;
  for (int attempt = 0; attempt < 8; ++attempt) {
    box.setText(joined(messageLines(text, allowed, width)));
    // Not shown yet, the label's new size reaches no layout by itself.
    box.layout()->invalidate();
    box.layout()->activate();
    const int over = box.layout()->totalMinimumSize().width() - boxLimit;
    if (over <= 0) return;
    // The widest line, as the label measures it, must narrow by as much.
    allowed = std::min(allowed, label->minimumSizeHint().width()) - over;
    if (allowed <= 0) return;
  }
}

}  // namespace velumar::ui
