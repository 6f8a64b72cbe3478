#include "platform/translations/QtTranslations.h"
#include "posta/CommandLine.h"
#include "posta/PostaWindow.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // No QGuiApplication on this path: unattended sending needs no display.
    if (posta::IsSendAndReceive(argc, argv)) {
        // a reader of our lines that went away must not stop the sending
        std::signal(SIGPIPE, SIG_IGN);
        return posta::SendAndReceiveCommand(stderr);
    }
    translations::InstallQtTranslationsOnStart();
    return posta::RunWindow(argc, argv);
}
