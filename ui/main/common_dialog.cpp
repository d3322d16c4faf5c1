#include "common_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace velumar::ui {

QStringList CommonDialog::nameFilters() const {
  QStringList filters;
  const QStringList parts = Filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString& pattern = parts[i + 1];
    // QFileDialog reads the patterns from the last parentheses; a
    // description that already ends in them is shown exactly as written.
    const QString tail = QLatin1Char('(') + pattern + QLatin1Char(')');
    filters << (description.endsWith(tail) ? description : description + QLatin1Char(' ') + tail);
  }
  return filters;
}

void CommonDialog::configure(QFileDialog& dialog) const {
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog for both: the desktop's native one would look unlike
  // the other, and insists on an existing file.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(nameFilters());
  dialog.setDefaultSuffix(DefaultExt);
  if (!FileName.isEmpty()) {
    dialog.setDirectory(QFileInfo(FileName).absolutePath());
    dialog.selectFile(FileName);
  }
}

}  // namespace velumar::ui
