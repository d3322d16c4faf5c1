// A frame as the form lays it out: an etched line around the frame whose
// top runs through the middle of the caption, the caption inset from the
// left and breaking the line. Controls placed 16 px into the frame lie
// clear of both. Its accessible name is its caption.
#pragma once

#include <QGroupBox>

namespace velumar::ui {

class CaptionFrame : public QGroupBox {
 public:
  CaptionFrame(const QString& caption, QWidget* parent);

  // Where the caption is drawn, and the height of the frame's top line.
  QRect captionRect() const;
  int topLineY() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velumar::ui
