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
    localmail::SendObserver observer;
    // The start of the line goes out before the attempt: a slow server still shows what is being done.
    observer.before = [err](int index, int total, const std::string& recipients) {
        std::fprintf(err, "Invio %d di %d: %s … ", index, total, recipients.c_str());
        std::fflush(err);
        return true;
    };
    observer.after = [err](const localmail::MessageReport& report) {
        switch (report.outcome) {
        case localmail::Outcome::Sent:
            std::fprintf(err, "inviato%s%s\n", report.reason.empty() ? "" : "; ", report.reason.c_str());
            break;
        case localmail::Outcome::Waiting:
            std::fprintf(err, "in attesa: %s\n", report.reason.c_str());
            break;
        case localmail::Outcome::Refused:
            std::fprintf(err, "non inviato: %s\n", report.reason.c_str());
            break;
        }
        std::fflush(err);
    };
    try {
        const localmail::SendReceiveResult result = localmail::SendAndReceive(observer);
        if (result.Refused() > 0)
            return ExitRefused;
        return result.Waiting() > 0 || result.unmoved > 0 || result.stopped ? ExitWaiting : ExitEmpty;
    } catch (const localmail::Busy& busy) {
        std::fprintf(err, "%s\n", busy.what());
        return ExitWaiting;
    } catch (const mailclient::Error& error) {
        std::fprintf(err, "%s\n", error.what());
        return ExitSettings;
    }
}

} // namespace posta
