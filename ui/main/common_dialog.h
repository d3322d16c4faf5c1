// A file-open dialog in the manner of the common dialog control: the filter,
// the default extension and the last confirmed path live with the dialog
// from one use to the next.
#pragma once

#include <QString>
#include <QStringList>

#include "file_dialogs.h"

class QFileDialog;

namespace velumar::ui {

class CommonDialog {
 public:
  CommonDialog() = default;
  explicit CommonDialog(const FileDialogSettings& settings);

  // "description|pattern|description|pattern|..."
  QString Filter;
  // Added to a typed name without an extension; empty for none.
  QString DefaultExt;
  // The last confirmed path; offered as the initial file at the next use.
  QString FileName;
  // Whether a typed name must name an existing file.
  bool FileMustExist = true;
  // Whether several files may be chosen at once.
  bool MultiSelect = false;

  // The filter in the form QFileDialog takes, one entry per pair.
  QStringList nameFilters() const;
  // Sets up a dialog for one use of this one.
  void configure(QFileDialog& dialog) const;
};

}  // namespace velumar::ui
