#include "posta/CommandLine.h"
#include "posta/PostaWindow.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // No QGuiApplication on this path: unattended sending needs no display.
    if (posta::IsSendAndReceive(argc, argv))
        return posta::SendAndReceiveCommand(stderr);
    return posta::RunWindow(argc, argv);
}
