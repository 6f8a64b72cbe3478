#include "posta/CommandLine.h"

#include "platform/localmail/SendAndReceive.h"

#include <string>

namespace posta {

bool IsSendAndReceive(int argc, char** argv)
{
    return argc == 2 && std::string(argv[1]) == "--invia-e-ricevi";
}

int SendAndReceiveCommand(std::FILE* err)
{
    try {
        localmail::SendReceiveResult result = localmail::SendAndReceive();
        if (result.refused() > 0)
            return ExitRefused;
        return result.waiting() > 0 ? ExitWaiting : ExitEmpty;
    } catch (const mailclient::Error& error) {
        std::fprintf(err, "%s\n", error.what());
        return ExitSettings;
    }
}

} // namespace posta
