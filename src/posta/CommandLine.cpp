/*
 * Runs one send and receive with no window, reports on the given stream and turns the result into
 * an exit status. The two observer callbacks each write half of a message's line, before and after
 * its attempt. The checks that follow run in order of precedence, and the first that applies
 * decides the status.
 */
#include "posta/CommandLine.h"

#include "platform/localmail/SendAndReceive.h"

#include <string>

namespace posta {

bool IsSendAndReceive(int argc, char** argv)
{
    // Exactly one argument besides the program name is accepted; with a second one the answer is
    // false.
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
        std::fprintf(err, "%s\n", localmail::OutcomeWords(report).c_str());
        std::fflush(err);
    };
    try {
        const localmail::SendReceiveResult result = localmail::SendAndReceive(observer);
        for (const std::string& line : localmail::ServerWords(result.server))
            std::fprintf(err, "%s\n", line.c_str());
        if (!result.journalError.empty()) {
            std::fprintf(err, "Invio interrotto: il registro degli invii non si può scrivere, i messaggi non registrati "
                              "restano nella posta in uscita: %s\n", result.journalError.c_str());
            return ExitJournal;
        }
        if (result.loginRefused)
            return ExitLogin;
        // Tested before refusals: with one message waiting and two refused the status is 75, not
        // 1, since a later run still has something to send.
        if (result.Waiting() > 0 || result.unmoved > 0 || result.stopped || result.server.waiting > 0)
            return ExitWaiting;
        return result.Refused() > 0 ? ExitRefused : ExitEmpty;
    } catch (const localmail::Busy& busy) {
        std::fprintf(err, "%s\n", busy.what());
        return ExitWaiting;
    } catch (const localmail::SettingsError& error) {
        std::fprintf(err, "%s\n", error.what());
        return ExitSettings;
    } catch (const mailclient::Error& error) {
        // the store or its journal cannot be used
        std::fprintf(err, "%s\n", error.what());
        return ExitJournal;
    }
}

} // namespace posta
