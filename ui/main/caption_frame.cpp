#include "caption_frame.h"

#include <QPainter>
#include <QStyle>

namespace velumar::ui {

namespace {
constexpr int kCaptionInset = 8;
// Space kept clear of the line on either side of the caption.
constexpr int kCaptionGap = 2;
}  // namespace

CaptionFrame::CaptionFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
  // Otherwise a frame inside another frame is named after the outer one.
  setAccessibleName(caption);
  setFocusPolicy(Qt::NoFocus);
}

QRect CaptionFrame::captionRect() const {
  const QFontMetrics metrics(font());
  return {kCaptionInset, 0, metrics.horizontalAdvance(title()), metrics.height()};
}

int CaptionFrame::topLineY() const { return QFontMetrics(font()).height() / 2; }

void CaptionFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect caption = captionRect();

  // An etched line: a shadow line with a light one just inside and below.
  painter.save();
  painter.setClipRegion(QRegion(rect()) - caption.adjusted(-kCaptionGap, 0, kCaptionGap, 0));
  const QRect outline = rect().adjusted(0, topLineY(), -2, -2);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(outline);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(outline.translated(1, 1));
  painter.restore();

  style()->drawItemText(&painter, caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextHideMnemonic, palette(),
                        isEnabled(), title(), QPalette::WindowText);
}

}  // namespace velumar::ui
