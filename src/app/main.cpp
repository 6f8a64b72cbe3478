#include "app/ProgramFolder.h"
#include "app/SpedisciEmail.h"
#include "platform/translations/QtTranslations.h"
#ifdef _WIN32
#include "platform/outlook/Outlook.h"
#else
#include "platform/localmail/LocalMail.h"
#endif

#include <QApplication>
#ifdef _WIN32
#include <QSettings>
#endif

namespace {

// Where the installer put the program: its files there go to the user's data folder.
QString InstalledFolder()
{
#ifdef _WIN32
    const QSettings uninstall(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                             "Uninstall\\SpedisciEmail"),
                              QSettings::Registry64Format);
    return uninstall.value(QStringLiteral("InstallLocation")).toString();
#else
    return QStringLiteral(SPEDISCI_INSTALLED_BINDIR);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    translations::InstallQtTranslations(app);
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("spedisci-email");
#ifdef _WIN32
    outlook::Register();
#else
    localmail::Register();
#endif

    SpedisciEmail window(ChooseProgramFolder(QCoreApplication::applicationDirPath(), InstalledFolder()));
    window.Load();
    window.show();
    return app.exec();
}
