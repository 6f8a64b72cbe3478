#include "app/ProgramFolder.h"
#include "app/SpedisciEmail.h"
#include "platform/translations/QtTranslations.h"
#ifdef _WIN32
#include "platform/outlook/Outlook.h"
#else
#include "platform/localmail/LocalMail.h"
#endif

#include <QApplication>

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

    SpedisciEmail window(ChooseProgramFolder(QCoreApplication::applicationDirPath(), SPEDISCI_INSTALLED_BINDIR));
    window.Load();
    window.show();
    return app.exec();
}
