// Qt's own texts (file dialogs, context menus, standard buttons) in
// Japanese, whatever the desktop's language: the whole program speaks it.
#pragma once

namespace velumar::ui {

// Loads Qt's Japanese catalogue into the application. Call once, after
// QApplication exists. Returns false when the catalogue is not installed
// (Debian: qt6-translations-l10n); Qt's texts then stay in English.
bool installQtTranslations();

}  // namespace velumar::ui
