#include "platform/localmail/SendAndReceive.h"

#include "platform/glib/Owners.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/Queue.h"
#include "platform/mime/Outgoing.h"
#include "platform/transport/Keyring.h"
#include "platform/transport/Sendmail.h"
#include "platform/transport/Settings.h"
#include "platform/transport/Smtp.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace localmail {
namespace {

using maildir::Outbox;
using maildir::Sent;
using maildir::Unsent;

std::string FileName(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    bytes = text.str();
    return !file.bad();
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

struct Waiting {
    std::string path;
    struct timespec entered {};
};

// Outbox messages in the order they entered it: a move into the Outbox sets
// the change time; the unique name breaks ties.
std::vector<std::string> OutboxInOrder(const std::string& outbox)
{
    std::vector<Waiting> waiting;
    for (const char* sub : {"new", "cur"})
        for (const std::string& path : maildir::Messages(outbox, sub)) {
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0)
                waiting.push_back({path, info.st_ctim});
        }
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
        if (a.entered.tv_sec != b.entered.tv_sec)
            return a.entered.tv_sec < b.entered.tv_sec;
        if (a.entered.tv_nsec != b.entered.tv_nsec)
            return a.entered.tv_nsec < b.entered.tv_nsec;
        return FileName(a.path) < FileName(b.path);
    });
    std::vector<std::string> paths;
    for (const Waiting& each : waiting)
        paths.push_back(each.path);
    return paths;
}

// The Sent folder as one run fills it. Its messages are listed once, on first
// need, to see whether a killed run already put one there; from then on only
// this run adds to it, as it holds the lock.
class SentFolder {
public:
    explicit SentFolder(const std::string& root) : path_(maildir::FolderPath(root, Sent)) {}

    // Puts an accepted message into .Sent/cur as it was sent; the Outbox file
    // goes only once the copy is there. Throws mailclient::Error.
    void Take(const std::string& path, const std::string& stored, const std::string& sent)
    {
        const std::string unique = maildir::UniquePart(FileName(path));
        if (!Holds(unique)) {
            if (sent == stored)
                maildir::Move(path, path_ + "/cur/" + unique + ":2,S");
            else
                maildir::Deliver(path_, "cur", unique + ":2,S", sent);
            held_->insert(unique);
        }
        maildir::SyncDirectory(path_ + "/cur");
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw mailclient::Error("Impossibile togliere il messaggio \"" + path + "\" dalla posta in uscita: " + g_strerror(errno));
    }

private:
    bool Holds(const std::string& unique)
    {
        if (!held_) {
            held_.emplace();
            for (const char* sub : {"cur", "new"})
                for (const std::string& message : maildir::Messages(path_, sub))
                    held_->insert(maildir::UniquePart(FileName(message)));
        }
        return held_->count(unique) > 0;
    }

    std::string path_;
    std::optional<std::set<std::string>> held_;
};

std::string Where()
{
    return "\"" + transport::SettingsPath() + "\" (gruppo [mailclient])";
}

// The transport the settings ask for; throws mailclient::Error saying what to
// set when neither an SMTP server nor a working sendmail command is there.
std::unique_ptr<transport::Transport> ChooseTransport(const transport::Settings& settings)
{
    if (!settings.smtp.empty()) {
        transport::CheckSmtpSettings(settings);
        std::string password;
        if (!settings.smtpUser.empty()) {
            if (!settings.smtpPasswordCommand.empty()) {
                const std::vector<std::string> command = transport::SplitCommand(settings.smtpPasswordCommand, "smtp-password-command");
                password = transport::FirstOutputLine(command, settings.timeoutSeconds, "smtp-password-command");
            } else if (std::optional<std::string> stored = transport::LookupPassword(settings.smtp, settings.smtpUser)) {
                password = *stored;
            } else {
                throw mailclient::Error("Nessuna password per l'utente \"" + settings.smtpUser + "\" di " + settings.smtp
                                        + ": impostare \"smtp-password-command\" in " + Where()
                                        + " oppure salvarla nel portachiavi dall'account della finestra di Posta.");
            }
        }
        return transport::MakeSmtpTransport(settings, password);
    }
    const std::vector<std::string> command = transport::SplitCommand(settings.sendmail, "sendmail");
    const std::string program = command.empty() ? "" : command.front();
    const bool found = program.find('/') != std::string::npos
        ? g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE)
        : !program.empty() && glib::GCharPtr(g_find_program_in_path(program.c_str())) != nullptr;
    if (!found)
        throw mailclient::Error("Nessun modo di inviare la posta: il comando \"" + (program.empty() ? std::string("sendmail") : program)
                                + "\" non c'è. Impostare in " + Where()
                                + " il server \"smtp\" (per esempio smtp = smtp://posta.example.it:587 con smtp-user) "
                                  "oppure un comando \"sendmail\" funzionante.");
    return transport::MakeSendmailTransport(command, settings.timeoutSeconds);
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

SendReceiveResult SendAndReceive(const SendObserver& observer)
{
    SendReceiveResult result;
    const std::string root = maildir::Root();
    maildir::Ensure(root, "");
    maildir::Lock lock(root);
    const std::string outbox = maildir::FolderPath(root, Outbox);
    maildir::Journal journal(root);
    SentFolder sentFolder(root);

    // First what an earlier run left accepted but unmoved: it goes to Sent, never out again.
    std::vector<std::string> pending;
    std::map<std::string, std::string> stillAccepted;
    for (const std::string& path : OutboxInOrder(outbox)) {
        const std::string unique = maildir::UniquePart(FileName(path));
        auto accepted = journal.Accepted().find(unique);
        if (accepted == journal.Accepted().end()) {
            pending.push_back(path);
            continue;
        }
        std::string stored;
        try {
            if (!ReadFile(path, stored))
                throw mailclient::Error("illeggibile");
            maildir::Ensure(root, Sent);
            sentFolder.Take(path, stored, mime::Prepare(stored, accepted->second).bytes);
            ++result.recovered;
        } catch (const mailclient::Error&) {
            stillAccepted.insert(*accepted);
            ++result.unmoved;
        }
    }
    journal.Keep(stillAccepted);
    if (pending.empty())
        return result;

    const transport::Settings settings = transport::ReadSettings();
    if (settings.from.empty())
        throw mailclient::Error("Manca l'indirizzo del mittente: impostare \"from\" in " + Where()
                                + ", per esempio from = Ufficio Protocollo <protocollo@example.it>.");
    const mime::Sender sender = mime::ParseSender(settings.from);
    std::unique_ptr<transport::Transport> chosen = ChooseTransport(settings);
    // Before anything leaves: an accepted message needs somewhere to go.
    maildir::Ensure(root, Sent);

    const int total = static_cast<int>(pending.size());
    std::string stopReason;
    std::vector<std::string> moved;
    auto lastStart = std::chrono::steady_clock::time_point::min();
    for (int index = 1; index <= total; ++index) {
        const std::string& path = pending[index - 1];
        std::string stored;
        if (!ReadFile(path, stored))
            continue; // taken out of the Outbox meanwhile
        const mime::Outgoing outgoing = mime::Prepare(stored, sender.header);
        MessageReport report;
        report.index = index;
        report.total = total;
        report.file = FileName(path);
        report.recipients = Joined(outgoing.recipients);
        report.subject = outgoing.subject;
        const bool attempting = stopReason.empty() && !outgoing.recipients.empty();
        if (attempting && settings.rate > 0 && lastStart != std::chrono::steady_clock::time_point::min())
            std::this_thread::sleep_until(lastStart + std::chrono::milliseconds(60000 / settings.rate));
        if (observer.before && !observer.before(index, total, report.recipients)) {
            result.stopped = true;
            break;
        }

        transport::Attempt attempt;
        if (!stopReason.empty()) {
            attempt.outcome = Outcome::Waiting;
            attempt.reason = "non tentato: " + stopReason;
        } else if (outgoing.recipients.empty()) {
            attempt.outcome = Outcome::Refused;
            attempt.reason = "il messaggio non ha destinatari";
        } else {
            lastStart = std::chrono::steady_clock::now();
            attempt = chosen->Send(sender.address, outgoing);
            if (attempt.stopRun)
                stopReason = attempt.reason;
        }
        report.outcome = attempt.outcome;
        report.reason = attempt.reason;

        const std::string unique = maildir::UniquePart(report.file);
        if (attempt.outcome == Outcome::Sent) {
            ++result.sent;
            // on record before the move: a failed move is finished later, not sent again
            std::string unrecorded;
            try {
                journal.Record(unique, outgoing.addedFrom);
            } catch (const mailclient::Error& error) {
                unrecorded = error.what();
            }
            try {
                sentFolder.Take(path, stored, outgoing.bytes);
                moved.push_back(unique);
            } catch (const mailclient::Error& error) {
                ++result.unmoved;
                report.reason += (report.reason.empty() ? "" : "; ")
                    + (unrecorded.empty()
                           ? "rimasto nella posta in uscita, sarà spostato fra la posta inviata al prossimo invio senza inviarlo di nuovo: "
                           : "rimasto nella posta in uscita e non registrato come inviato (" + unrecorded
                                 + "): il prossimo invio lo spedirà di nuovo; ")
                    + error.what();
            }
        } else if (attempt.outcome == Outcome::Refused) {
            try {
                maildir::Ensure(root, Unsent);
                maildir::Deliver(maildir::FolderPath(root, Unsent), "cur", unique + ":2,",
                                 mime::WithHeader(stored, mime::RefusalHeader, attempt.reason));
                if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                    throw mailclient::Error(std::string("impossibile toglierlo dalla posta in uscita: ") + g_strerror(errno));
            } catch (const mailclient::Error& error) {
                report.reason += std::string("; ") + error.what();
            }
        }
        if (observer.after)
            observer.after(report);
        result.reports.push_back(report);
    }
    auto entries = journal.Accepted();
    for (const std::string& unique : moved)
        entries.erase(unique);
    journal.Keep(entries);
    return result;
}

} // namespace localmail
