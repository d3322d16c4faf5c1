#include "common_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <initializer_list>

#include "ui_fonts.h"

namespace velumar::ui {

namespace {

// The widest of the texts as the view shows them in a cell.
int cellWidth(const QTreeView& view, std::initializer_list<QString> texts) {
  const QFontMetrics metrics(view.font());
  int widest = 0;
  for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
  const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  return widest + 2 * margin + 4;
}

// What the detail view's size, type and date columns need: Qt sizes them
// for English samples and a unit of sizes shorter than its own ("128.88
// GB", not "247.33 MiB"), and cuts the rest.
void widenColumns(QTreeView& view) {
  const QLocale locale;
  const QDateTime lateInTheYear(QDate(2024, 12, 28), QTime(23, 58, 58));
  QMimeDatabase mimes;
  QFileIconProvider icons;
  const int needed[] = {
      cellWidth(view, {locale.formattedDataSize(1023), locale.formattedDataSize(1023 * 1024 + 1013),
                       locale.formattedDataSize(qint64(1023) * 1024 * 1024 + 1013 * 1024 * 1024 / 1000),
                       QLocale::system().formattedDataSize(qint64(247) * 1024 * 1024 + 345 * 1024)}),
      cellWidth(view, {mimes.mimeTypeForFile(QStringLiteral("a.xls"), QMimeDatabase::MatchExtension).comment(),
                       mimes.mimeTypeForFile(QStringLiteral("a.csv"), QMimeDatabase::MatchExtension).comment(),
                       icons.type(QFileInfo(QDir::homePath()))}),
      cellWidth(view, {locale.toString(lateInTheYear, QLocale::ShortFormat),
                       QLocale::system().toString(lateInTheYear, QLocale::ShortFormat)}),
  };
  QHeaderView* header = view.header();
  for (int column = 1; column <= 3 && column < header->count(); ++column) {
    const int width = std::max({needed[column - 1], header->sectionSizeHint(column), header->sectionSize(column)});
    header->resizeSection(column, width);
  }
}

// The first time the dialog shows, laid out but not yet on the screen, it
// widens until its side bar shows its entries and its detail view every
// column whole, within the screen.
class RoomOnFirstShow : public QObject {
 public:
  explicit RoomOnFirstShow(QFileDialog& dialog) : QObject(&dialog) { dialog.installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    watched->removeEventFilter(this);
    auto& dialog = static_cast<QFileDialog&>(*watched);
    int more = 0;
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
      const QHeaderView* header = view->header();
      int columns = 0;
      for (int column = 0; column < header->count(); ++column)
        if (!header->isSectionHidden(column)) columns += header->sectionSize(column);
      more += std::max(0, columns + view->verticalScrollBar()->sizeHint().width() + 2 * view->frameWidth() -
                              view->width());
    }
    const int screenWidth = dialog.screen() ? dialog.screen()->availableGeometry().width() : dialog.width() + more;
    // Qt's side bar keeps the width it had last time (saved from one
    // dialog to the next), whatever its entries need: it gets room for the
    // widest, up to a third of the dialog.
    if (auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
      const int widest = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth();
      const int wanted = std::min(widest, std::min(dialog.width() + more, screenWidth) / 3);
      more += std::max(0, wanted - sidebar->width());
      sidebar->setMinimumWidth(wanted);
    }
    if (more > 0) dialog.resize(std::min(dialog.width() + more, screenWidth), dialog.height());
    return false;
  }
};

}  // namespace

CommonDialog::CommonDialog(const FileDialogSettings& settings)
    : Filter(QString::fromStdString(settings.filter)),
      DefaultExt(QString::fromStdString(settings.defaultExt)),
      FileMustExist(settings.fileMustExist),
      MultiSelect(settings.multiSelect) {}

QStringList CommonDialog::nameFilters() const {
  QStringList filters;
  for (const auto& [descriptionText, patternText] : filterEntries(Filter.toStdString())) {
    const QString description = QString::fromStdString(descriptionText);
    const QString pattern = QString::fromStdString(patternText);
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
  dialog.setFileMode(MultiSelect     ? QFileDialog::ExistingFiles
                     : FileMustExist ? QFileDialog::ExistingFile
                                     : QFileDialog::AnyFile);
  dialog.setNameFilters(nameFilters());
  dialog.setDefaultSuffix(DefaultExt);
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) widenColumns(*view);
  new RoomOnFirstShow(dialog);
  // A completion list is a window of its own, and would take the program's
  // font rather than the dialogs' one.
  for (QCompleter* completer : dialog.findChildren<QCompleter*>()) completer->popup()->setFont(windowDefaultFont());
  if (!FileName.isEmpty()) {
    dialog.setDirectory(QFileInfo(FileName).absolutePath());
    dialog.selectFile(FileName);
  }
}

}  // namespace velumar::ui
