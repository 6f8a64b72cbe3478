#include "app/ProgramFolder.h"
#include "app/SpedisciEmail.h"
#include "platform/localmail/LocalMail.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("spedisci-email");
    localmail::Register();

    SpedisciEmail window(ChooseProgramFolder(QCoreApplication::applicationDirPath(), SPEDISCI_INSTALLED_BINDIR));
    window.Load();
    window.show();
    return app.exec();
}
