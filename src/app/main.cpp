#include "app/SpedisciEmail.h"
#ifdef _WIN32
#include "platform/outlook/Outlook.h"
#else
#include "platform/localmail/LocalMail.h"
#endif

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
#ifdef _WIN32
    outlook::Register();
#else
    localmail::Register();
#endif

    SpedisciEmail window(QCoreApplication::applicationDirPath());
    window.Load();
    window.show();
    return app.exec();
}
