#include "platform/translations/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace translations {
namespace {

bool Install(QCoreApplication& app, const QLocale& locale)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    // Tries each of the locale's languages in turn, then its bare language ("it_IT", then "it").
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

} // namespace

bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    // English is Qt's own language, which would leave its texts beside Italian ones.
    if (locale.language() != QLocale::English && locale.language() != QLocale::C && Install(app, locale))
        return true;
    return Install(app, QLocale(QLocale::Italian, QLocale::Italy));
}

void InstallQtTranslationsOnStart()
{
    qAddPreRoutine([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            InstallQtTranslations(*app);
    });
}

} // namespace translations
