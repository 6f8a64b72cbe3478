/*
 * Runs one send and receive without a window: progress goes to the stream the caller gives, and
 * the result or the exception becomes an exit status. The observer's callbacks write while the run
 * is going on; the closing lines follow once it has returned.
 */
#include "posta/CommandLine.h"

#include "platform/localmail/RunWords.h"
#include "platform/localmail/SendAndReceive.h"

#include <string>

namespace posta {

bool IsSendAndReceive(int argc, char** argv)
{
    // The flag has to be the sole argument: with anything after it argc is 3 and the answer is
    // false.
    return argc == 2 && std::string(argv[1]) == "--invia-e-ricevi";
}

int SendAndReceiveCommand(std::FILE* err)
{
    auto say = [err](const std::string& text) {
        std::fputs(text.c_str(), err);
        std::fflush(err);
    };
    localmail::SendObserver observer;
    // The start of the line goes out before the attempt: a slow server still shows what is being done.
    observer.before = [say](int index, int total, const std::string& recipients) {
        // No line end is added here, so the outcome written by the after callback can finish the
        // same line.
        say(localmail::ProgressWords(index, total, recipients));
        return true;
    };
    observer.after = [say](const localmail::MessageReport& report) {
        say(localmail::OutcomeWords(report) + "\n");
        if (!report.details.empty())
            say(localmail::LibraryWords(report.details) + "\n");
    };
    try {
        const localmail::SendReceiveResult result = localmail::SendAndReceive(observer);
        for (const std::string& line : localmail::ClosingLines(result))
            say(line + "\n");
        return localmail::ExitStatus(result);
    } catch (const localmail::Busy& busy) {
        say(std::string(busy.what()) + "\n");
        return localmail::ExitWaiting;
    } catch (const localmail::SettingsError& error) {
        say(std::string(error.what()) + "\n");
        return localmail::ExitSettings;
    } catch (const mailclient::Error& error) {
        // the store or its journal cannot be used
        say(std::string(error.what()) + "\n");
        return localmail::ExitJournal;
    }
}

} // namespace posta
