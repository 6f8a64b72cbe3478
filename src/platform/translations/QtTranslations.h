#pragma once

#include <QLocale>

class QCoreApplication;

// Qt's own texts (file dialogs, dialog buttons, the text fields' context menu)
// in the language of the program's own texts.
namespace translations {

// Loads Qt's catalogs for the locale's languages, or in Italian, the
// program's language, when Qt has none of them. The catalogs live as long
// as app. False when no catalog was found.
bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());

// The same, done by the application object as soon as it is constructed:
// for a main that does not make the application itself.
void InstallQtTranslationsOnStart();

} // namespace translations
