#include "platform/localmail/SendAndReceive.h"

#include "platform/localmail/GLibPtr.h"
#include "platform/localmail/Maildir.h"
#include "platform/localmail/Settings.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>

namespace localmail {
namespace {

constexpr const char* Outbox = ".Outbox";
constexpr const char* Sent = ".Sent";

std::string FileName(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// Runs the sendmail command with the message file on its stdin; empty when it
// accepted the message, else why not.
std::string Submit(const std::vector<std::string>& command, const std::string& file)
{
    std::vector<const char*> argv;
    for (const std::string& argument : command)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_set_stdin_file_path(launcher.get(), file.c_str());
    GError* rawError = nullptr;
    GObjectPtr<GSubprocess> process(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &rawError));
    if (!process) {
        GErrorPtr error(rawError);
        return "impossibile avviare il comando di invio: " + ErrorText(error);
    }
    char* rawErrors = nullptr;
    if (!g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, nullptr, &rawErrors, &rawError)) {
        GErrorPtr error(rawError);
        g_subprocess_wait(process.get(), nullptr, nullptr);
        return "errore durante l'invio: " + ErrorText(error);
    }
    GCharPtr errors(rawErrors);
    std::string said = errors ? g_strstrip(errors.get()) : "";
    if (g_subprocess_get_if_exited(process.get())) {
        int status = g_subprocess_get_exit_status(process.get());
        if (status == 0)
            return {};
        return "il comando di invio è terminato con il codice " + std::to_string(status) + (said.empty() ? "" : ": " + said);
    }
    return "il comando di invio è stato interrotto" + (said.empty() ? "" : ": " + said);
}

} // namespace

int SendReceiveResult::waiting() const
{
    return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                          [](const MessageReport& r) { return r.outcome == Outcome::Waiting; }));
}

int SendReceiveResult::refused() const
{
    return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                          [](const MessageReport& r) { return r.outcome == Outcome::Refused; }));
}

std::string TestConnection(const Settings&, const std::string&)
{
    throw mailclient::Error("Prova della connessione non ancora disponibile.");
}

SendReceiveResult SendAndReceive(const SendObserver& observer)
{
    SendReceiveResult result;
    const std::string root = maildir::Root();
    const std::vector<std::string> command = SplitCommand(ReadSettings().sendmail, "sendmail");
    if (command.empty())
        throw mailclient::Error("Nessun comando di invio nelle impostazioni della posta.");
    const std::string outbox = maildir::FolderPath(root, Outbox);
    std::vector<std::string> waiting = maildir::Messages(outbox, "new");
    for (const std::string& path : maildir::Messages(outbox, "cur"))
        waiting.push_back(path);
    if (waiting.empty())
        return result;

    // Before anything leaves: a sent message with nowhere to go would be sent twice.
    maildir::Ensure(root, Sent);
    const std::string sent = maildir::FolderPath(root, Sent);
    const int total = static_cast<int>(waiting.size());
    int index = 0;
    for (const std::string& path : waiting) {
        ++index;
        if (observer.before && !observer.before(index, total, "")) {
            result.stopped = true;
            break;
        }
        MessageReport report;
        report.index = index;
        report.total = total;
        report.file = FileName(path);
        report.reason = Submit(command, path);
        if (!report.reason.empty()) {
            report.outcome = Outcome::Waiting;
        } else {
            ++result.sent;
            try {
                maildir::Move(path, sent + "/cur/" + maildir::UniquePart(report.file) + ":2,S");
            } catch (const mailclient::Error& error) {
                report.reason = std::string("inviato, ma rimasto nella posta in uscita: ") + error.what();
            }
        }
        if (observer.after)
            observer.after(report);
        result.reports.push_back(report);
    }
    return result;
}

} // namespace localmail
