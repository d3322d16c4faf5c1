#include "command_button.h"

#include <QKeyEvent>
#include <QShortcutEvent>

namespace velumar::ui {

CommandButton::CommandButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  setDefault(false);
}

bool CommandButton::event(QEvent* e) {
  if (e->type() == QEvent::Shortcut) {
    auto* se = static_cast<QShortcutEvent*>(e);
    if (!se->isAmbiguous() && se->key() == shortcut()) {
      if (focusPolicy() != Qt::NoFocus) setFocus(Qt::ShortcutFocusReason);
      click();
      return true;
    }
  }
  return QPushButton::event(e);
}

void CommandButton::keyPressEvent(QKeyEvent* e) {
  // QPushButton takes Enter only as a default button.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
    click();
    return;
  }
  QPushButton::keyPressEvent(e);
}

}  // namespace velumar::ui
