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
#include <QDir>
#include <QSettings>
#endif

namespace {

// Where the installer put the program, for this user or for all: its files there go to the user's data folder.
QString InstalledFolder(const QString& executableFolder)
{
#ifdef _WIN32
    QString found;
    for (const char* root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
        const QSettings uninstall(QString::fromLatin1(root) +
                                      QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                                                     "Uninstall\\SpedisciEmail"),
                                  QSettings::Registry64Format);
        const QString folder = uninstall.value(QStringLiteral("InstallLocation")).toString();
        if (!folder.isEmpty() && QDir(folder) == QDir(executableFolder))
            return folder;
        if (found.isEmpty())
            found = folder;
    }
    return found;
#else
    Q_UNUSED(executableFolder);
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

    const QString executableFolder = QCoreApplication::applicationDirPath();
    SpedisciEmail window(ChooseProgramFolder(executableFolder, InstalledFolder(executableFolder)));
    window.Load();
    window.show();
    return app.exec();
}
