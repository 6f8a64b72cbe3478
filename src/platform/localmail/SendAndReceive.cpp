#include "platform/localmail/SendAndReceive.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
#include "platform/localmail/ServerCopies.h"
#include "platform/mailclient/Text.h"
#include "platform/maildir/Committer.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/Queue.h"
#include "platform/mime/Outgoing.h"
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
            // A file that vanished between the listing and this call is left out without an error.
            if (::stat(path.c_str(), &info) == 0)
                waiting.push_back({path, info.st_ctim});
        }
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
        // Seconds are compared before nanoseconds, and the name only when both are equal, so the
        // order is the same on every run.
        if (a.entered.tv_sec != b.entered.tv_sec)
            return a.entered.tv_sec < b.entered.tv_sec;
        if (a.entered.tv_nsec != b.entered.tv_nsec)
            return a.entered.tv_nsec < b.entered.tv_nsec;
        return maildir::FileName(a.path) < maildir::FileName(b.path);
    });
    std::vector<std::string> paths;
    for (const Waiting& each : waiting)
        paths.push_back(each.path);
    return paths;
}

// A folder that one run fills with messages from the Outbox. Its messages are
// listed once, on first need, to see whether a killed run already put one
// there; from then on only this run adds to it, as it holds the lock.
class Filing {
public:
    Filing(const std::string& root, const char* folder) : root_(root), folder_(folder), path_(maildir::FolderPath(root, folder)) {}

    // Puts bytes into cur/ under the message's unique name with these flags,
    // unless a copy is there already. Throws mailclient::Error.
    void Put(const std::string& unique, const std::string& flags, const std::string& bytes)
    {
        // Holds also loads the listing on first use, so held_ has a value when the insert below
        // runs.
        if (!Holds(unique)) {
            maildir::Ensure(root_, folder_);
            maildir::Deliver(path_, "cur", unique + ":2," + flags, bytes);
            held_->insert(unique);
        }
        // Done even when the copy was already there, because an earlier run may have stopped
        // between the rename and this call. Settle deletes the Outbox file only after Put returns.
        maildir::SyncDirectory(path_ + "/cur");
    }

    bool Holds(const std::string& unique)
    {
        // Compares unique parts, not whole names, so a copy is still recognised after a mail
        // reader has changed its flags, for example from ":2,S" to ":2,RS", or moved it from new
        // to cur.
        if (!held_) {
            held_.emplace();
            for (const char* sub : {"cur", "new"})
                for (const std::string& message : maildir::Messages(path_, sub))
                    held_->insert(maildir::UniquePart(maildir::FileName(message)));
        }
        return held_->count(unique) > 0;
    }

private:
    std::string root_;
    // Kept as a pointer and not copied, so the text must outlive this object.
    const char* folder_;
    std::string path_;
    // No value means the folder has not been listed yet; an empty set means it was listed and held
    // nothing.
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
        return transport::MakeSmtpTransport(settings, transport::SmtpPassword(settings));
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


// The recipients' outcomes as parts of a sentence: ("inviato a", "a@x"),
// ("in attesa", "il server ha rifiutato b@x: 451 …"), ...; recipients with the
// same reply share a part.
std::vector<std::pair<std::string, std::string>> Parts(const std::vector<RecipientReport>& each)
{
    std::vector<std::pair<std::string, std::string>> parts;
    // Joins the addresses of the reports that satisfy keep, in recipient order.
    auto addresses = [&each](auto keep) {
        std::vector<std::string> chosen;
        for (const RecipientReport& r : each)
            if (keep(r))
                chosen.push_back(r.address);
        return mailclient::Joined(chosen, ", ");
    };
    const std::string now = addresses([](const RecipientReport& r) { return r.outcome == Outcome::Sent && !r.earlier; });
    const std::string before = addresses([](const RecipientReport& r) { return r.outcome == Outcome::Sent && r.earlier; });
    if (!now.empty())
        parts.push_back({"inviato a", now});
    if (!before.empty())
        parts.push_back({"già inviato prima a", before});
    // Waiting parts come before refused ones. If a@x and b@x were each refused with their own
    // reply "550 no" and c@x waits on its own "451 busy", the result is ("in attesa", "il server
    // ha rifiutato c@x: 451 busy") followed by ("non inviato", "il server ha rifiutato a@x, b@x:
    // 550 no").
    for (const auto& [outcome, word] : {std::pair{Outcome::Waiting, "in attesa"}, std::pair{Outcome::Refused, "non inviato"}}) {
        // Pairs already turned into a part. The flag belongs to the key because the same text
        // reads differently as a recipient's own reply, which names addresses, and as a reason
        // that stands alone.
        std::vector<std::pair<bool, std::string>> seen;
        for (const RecipientReport& r : each) {
            if (r.outcome != outcome || std::find(seen.begin(), seen.end(), std::pair{r.ownReply, r.reason}) != seen.end())
                continue;
            seen.push_back({r.ownReply, r.reason});
            // a copy: clang before 16 cannot capture a structured binding
            const Outcome wanted = outcome;
            if (r.ownReply)
                parts.push_back({word, "il server ha rifiutato " + addresses([&](const RecipientReport& o) {
                                     return o.outcome == wanted && o.ownReply && o.reason == r.reason;
                                 }) + ": " + r.reason});
            else
                parts.push_back({word, r.reason});
        }
    }
    return parts;
}

std::string Sentence(const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::string text;
    for (const auto& [word, what] : parts) {
        // The sent parts run on into their addresses, as in "inviato a a@x", while the others take
        // a colon before the reason. "non inviato" does not start with "inviato", so it correctly
        // gets the colon.
        const bool sent = word.starts_with("inviato") || word.starts_with("già");
        text += (text.empty() ? "" : "; ") + word + (sent ? " " : ": ") + what;
    }
    return text;
}

struct Wording {
    std::string line;   // as the result line shows it
    std::string reason; // the same without the leading word when one outcome holds for every recipient
};

Wording Words(const std::vector<RecipientReport>& each, Outcome outcome)
{
    const auto parts = Parts(each);
    const bool earlier = std::any_of(each.begin(), each.end(), [](const RecipientReport& r) { return r.earlier; });
    // Everyone got it in this run, so one word is enough and there is no reason to give.
    if (outcome == Outcome::Sent && !earlier)
        return {"inviato", ""};
    // A single part here means that every recipient shares the outcome and the reply: the line
    // reads "in attesa: ..." and the reason drops the leading word. Mixed outcomes fall through to
    // the full sentence for both, such as "inviato a a@x; non inviato: il server ha rifiutato b@x:
    // 550 no".
    if (parts.size() == 1 && outcome != Outcome::Sent)
        return {parts.front().first + ": " + parts.front().second, parts.front().second};
    const std::string sentence = Sentence(parts);
    return {sentence, sentence};
}

void Describe(MessageReport& report)
{
    auto any = [&report](Outcome outcome) {
        return std::any_of(report.each.begin(), report.each.end(), [outcome](const RecipientReport& r) { return r.outcome == outcome; });
    };
    // One waiting recipient makes the whole message waiting; otherwise one refusal makes it
    // refused, even if others got it. Sent therefore means that nobody is waiting or refused.
    report.outcome = any(Outcome::Waiting) ? Outcome::Waiting : any(Outcome::Refused) ? Outcome::Refused : Outcome::Sent;
    report.reason = Words(report.each, report.outcome).reason;
}

// Why a message went to ".Non inviati": the replies of the recipients refused for good.
std::string RefusedWords(const std::vector<RecipientReport>& each)
{
    // Filters first so that Parts yields only refusals, then drops their leading words. Settle
    // takes an empty result to mean that there is nothing to file as unsent.
    std::vector<RecipientReport> refused;
    for (const RecipientReport& r : each)
        if (r.outcome == Outcome::Refused)
            refused.push_back(r);
    std::string text;
    for (const auto& part : Parts(refused))
        text += (text.empty() ? "" : "; ") + part.second;
    return text;
}

// A refusal as the journal keeps it: with the recipient's address when the reply was its own.
std::string Worded(const RecipientReport& r)
{
    // Standing later puts this text back into reason as it is, so the address has to be part of it
    // already.
    return r.ownReply ? "il server ha rifiutato " + r.address + ": " + r.reason : r.reason;
}

// Each recipient's standing in the journal, before this run sends anything.
std::vector<RecipientReport> Standing(const std::vector<std::string>& recipients, const maildir::Delivery* delivery)
{
    std::vector<RecipientReport> each;
    for (const std::string& address : recipients) {
        RecipientReport r;
        r.address = address;
        r.outcome = Outcome::Waiting;
        // Acceptance is looked at before refusal, so an address found in both counts as sent.
        // Without a journal entry everyone is waiting.
        if (delivery && (delivery->acceptedByAll || delivery->accepted.count(address))) {
            r.outcome = Outcome::Sent;
            r.earlier = true;
        } else if (delivery && delivery->refused.count(address)) {
            r.outcome = Outcome::Refused;
            r.reason = delivery->refused.at(address);
        }
        each.push_back(r);
    }
    return each;
}

bool AnySent(const std::vector<RecipientReport>& each)
{
    return std::any_of(each.begin(), each.end(), [](const RecipientReport& r) { return r.outcome == Outcome::Sent; });
}

// A message nobody is owed any more leaves the Outbox: a copy as it was sent
// to Sent when anyone got it, one with the replies to ".Non inviati" when
// anyone was refused for good, then the Outbox file goes. Throws mailclient::Error.
void Settle(const std::string& path, const std::string& sentBytes, const std::string& stored,
            const std::vector<RecipientReport>& each, Filing& sent, Filing& unsent)
{
    // The copies are filed before the Outbox file is removed. If a run stops in between, the next
    // one repeats these steps and Put finds the copies already made. A message accepted by some
    // and refused by others ends up in both folders.
    const std::string unique = maildir::UniquePart(maildir::FileName(path));
    if (AnySent(each))
        sent.Put(unique, "S", sentBytes);
    const std::string refused = RefusedWords(each);
    // Built from the text as it lay in the Outbox, not from the bytes sent. The added header also
    // lets a later run recognise the message if it is moved back to the Outbox.
    if (!refused.empty())
        unsent.Put(unique, "", mime::WithHeader(stored, mime::RefusalHeader, refused));
    // A file that is already gone is the wanted end state, so ENOENT is not an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw glib::SystemError("Impossibile togliere il messaggio \"" + path + "\" dalla posta in uscita", errno);
}

// Room in the journal for what one send brings: a record for each recipient, the reply included.
size_t RecordsSize(const std::vector<std::string>& recipients)
{
    size_t size = 0;
    // Two recipients with addresses of 10 and 14 bytes reserve 1210 + 1214 = 2424 bytes.
    for (const std::string& address : recipients)
        size += 1200 + address.size();
    return size;
}

} // namespace

std::string OutcomeWords(const MessageReport& report)
{
    return Words(report.each, report.outcome).line + (report.note.empty() ? "" : "; " + report.note);
}

// Counts messages, not recipients, by their overall outcome; a message with both waiting and
// refused recipients is counted here and not in Refused.
int SendReceiveResult::Waiting() const
{
    return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                          [](const MessageReport& r) { return r.outcome == Outcome::Waiting; }));
}

int SendReceiveResult::Refused() const
{
    return static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                          [](const MessageReport& r) { return r.outcome == Outcome::Refused; }));
}

SendReceiveResult SendAndReceive(const SendObserver& observer)
{
    SendReceiveResult result;
    // What this process handed to the store goes in this run too.
    maildir::WaitForCommits();
    const std::string root = maildir::Root();
    maildir::Ensure(root, "");
    // Held by its scope until the function returns; the journal and folders declared after it are
    // destroyed first.
    maildir::Lock lock(root);
    const std::string outbox = maildir::FolderPath(root, Outbox);
    maildir::Journal journal(root);
    Filing sentFolder(root, Sent), unsentFolder(root, Unsent);
    // the IMAP account's drafts first: one its user sent elsewhere leaves the Outbox here
    ServerCopies copies(root, journal);
    copies.BeforeSending();

    // First what an earlier run left settled but unmoved: it leaves the Outbox, never goes out again.
    std::vector<std::string> pending;
    for (const std::string& path : OutboxInOrder(outbox)) {
        const std::string unique = maildir::UniquePart(maildir::FileName(path));
        const maildir::Delivery* delivery = journal.Find(unique);
        std::string stored;
        // A message with no journal entry has never been tried, so it is simply pending. One that
        // cannot be read also goes there, and the sending loop reads it again and skips it if that
        // still fails.
        if (!delivery || !maildir::ReadWhole(path, stored)) {
            pending.push_back(path);
            continue;
        }
        // Rebuilt with the sender header and date in the journal, so that the filed copy matches
        // what the recipients were sent.
        const mime::Outgoing outgoing = mime::Prepare(stored, delivery->addedFrom, delivery->date);
        // back from ".Non inviati": the recipients refused then are owed it again
        if (!delivery->refused.empty() && mime::HasHeader(stored, mime::RefusalHeader)) {
            try {
                // If the retry cannot be recorded, the whole run ends here, before anything is
                // sent: the result carries journalError and no reports.
                journal.RecordRetry(unique);
            } catch (const maildir::JournalError& error) {
                result.journalError = error.what();
                return result;
            }
        }
        // A message without recipients goes on to the sending loop, which reports it as refused
        // and files it as unsent.
        if (outgoing.recipients.empty() || !delivery->Settled(outgoing.recipients)) {
            pending.push_back(path);
            continue;
        }
        try {
            const std::vector<RecipientReport> each = Standing(outgoing.recipients, delivery);
            Settle(path, outgoing.bytes, stored, each, sentFolder, unsentFolder);
            if (AnySent(each))
                copies.Sent(unique, outgoing.bytes);
            ++result.recovered;
        } catch (const mailclient::Error&) {
            // The message is only counted and is not added to pending, so a failed move does not
            // lead to a second sending.
            ++result.unmoved;
        }
    }

    // The settings are read only when something is left to send, so an empty Outbox raises no
    // error about a missing sender or server.
    if (!pending.empty()) {
        transport::Settings settings;
        mime::Sender sender;
        std::unique_ptr<transport::Transport> chosen;
        try {
            settings = transport::ReadSettings();
            if (settings.from.empty())
                throw mailclient::Error("Manca l'indirizzo del mittente: impostare \"from\" in " + Where()
                                        + ", per esempio from = Ufficio Protocollo <protocollo@example.it>.");
            sender = mime::ParseSender(settings.from);
            chosen = ChooseTransport(settings);
        } catch (const mailclient::Error& error) {
            // Rethrown as its own type, with the same text and code, so that the caller can tell a
            // configuration problem from other failures.
            throw SettingsError(error.what(), error.code());
        }
        // Before anything leaves: an accepted message needs somewhere to go.
        maildir::Ensure(root, Sent);

        const int total = static_cast<int>(pending.size());
        std::string stopReason;
        // The minimum time point stands for "no attempt yet", so the first message does not wait.
        auto lastStart = std::chrono::steady_clock::time_point::min();
        for (int index = 1; index <= total; ++index) {
            const std::string& path = pending[index - 1];
            std::string stored;
            if (!maildir::ReadWhole(path, stored))
                continue; // taken out of the Outbox meanwhile
            // The sender header is taken from the journal once the message was prepared, even if
            // "from" in the settings has changed since. The date is fixed later, by the first
            // acceptance: a message prepared yesterday but accepted by nobody is dated again now.
            const std::string unique = maildir::UniquePart(maildir::FileName(path));
            const maildir::Delivery* delivery = journal.Find(unique);
            const bool prepared = delivery && delivery->prepared;
            // once anyone has it, the others get the same message; until then it is dated when it leaves
            const bool delivered = delivery && (delivery->acceptedByAll || !delivery->accepted.empty());
            const std::string date = delivered ? delivery->date : mime::SubmissionDate();
            const mime::Outgoing outgoing
                = mime::Prepare(stored, prepared ? delivery->addedFrom : sender.header, date);
            MessageReport report;
            report.index = index;
            report.total = total;
            report.file = maildir::FileName(path);
            report.recipients = mailclient::Joined(outgoing.recipients, ", ");
            report.subject = outgoing.subject;
            report.each = Standing(outgoing.recipients, delivery);
            // Same bytes, shorter recipient list: if a@x already has the message and b@x is
            // waiting, the transport gets b@x alone while the headers still show both.
            mime::Outgoing owed = outgoing;
            owed.recipients.clear();
            for (const RecipientReport& r : report.each)
                if (r.outcome == Outcome::Waiting)
                    owed.recipients.push_back(r.address);

            const bool attempting = stopReason.empty() && !owed.recipients.empty();
            // The gap runs from the start of the previous attempt, not its end: a rate of 20 gives
            // 60000 / 20 = 3000 ms, and a send that took 2 seconds leaves 1 second to wait.
            if (attempting && settings.rate > 0 && lastStart != std::chrono::steady_clock::time_point::min())
                std::this_thread::sleep_until(lastStart + std::chrono::milliseconds(60000 / settings.rate));
            // A false answer ends the loop before this message is touched; it and the later ones
            // get no report and stay in the Outbox. The journal is still trimmed below.
            if (observer.before && !observer.before(index, total, report.recipients)) {
                result.stopped = true;
                break;
            }

            bool sentNow = false;
            if (!outgoing.fault.empty()) {
                // the preview and the mail system could read other recipients than these
                const std::string why = "intestazione non valida, il messaggio non si invia: " + outgoing.fault;
                // Only waiting recipients become refused; those who got the message in an earlier
                // run keep that outcome.
                for (RecipientReport& r : report.each)
                    if (r.outcome == Outcome::Waiting)
                        r = {r.address, Outcome::Refused, why};
                // Without this entry the list would be empty and count as settled, and Settle
                // would then delete the Outbox file without filing a copy anywhere.
                if (report.each.empty())
                    report.each.push_back({"", Outcome::Refused, why});
            } else if (outgoing.recipients.empty()) {
                report.each.push_back({"", Outcome::Refused, "il messaggio non ha destinatari"});
            } else if (!stopReason.empty()) {
                for (RecipientReport& r : report.each)
                    if (r.outcome == Outcome::Waiting)
                        r.reason = "non tentato: " + stopReason;
            } else {
                // nothing goes out that could not be recorded
                try {
                    journal.Reserve(RecordsSize(owed.recipients));
                    // Recorded before sending, because once someone accepts the message a later
                    // run needs this header and date to rebuild the same text for the others. If
                    // it was already delivered to someone, the journal's own date is in use and
                    // must not change.
                    if (!delivered)
                        journal.RecordPrepared(unique, outgoing.addedFrom, date);
                } catch (const maildir::JournalError& error) {
                    result.journalError = error.what();
                    stopReason = std::string("il registro degli invii non si può scrivere: ") + error.what();
                    for (RecipientReport& r : report.each)
                        if (r.outcome == Outcome::Waiting)
                            r.reason = "non tentato: " + stopReason;
                }
                // Still empty unless the block above has just failed: any earlier journal failure
                // also set stopReason, which keeps later messages out of this branch.
                if (result.journalError.empty()) {
                    lastStart = std::chrono::steady_clock::now();
                    const transport::Attempt attempt = chosen->Send(sender.address, owed);
                    if (attempt.stopRun)
                        stopReason = attempt.stopReason;
                    result.loginRefused = result.loginRefused || attempt.loginRefused;
                    std::vector<maildir::Journal::Entry> records;
                    for (const transport::RecipientResult& done : attempt.recipients) {
                        // Matches only an entry that is still waiting, so a repeated address would
                        // take one result per entry. A result for an address not waiting here is
                        // ignored.
                        auto r = std::find_if(report.each.begin(), report.each.end(), [&](const RecipientReport& e) {
                            return e.address == done.address && e.outcome == Outcome::Waiting;
                        });
                        if (r == report.each.end())
                            continue;
                        r->outcome = done.outcome;
                        r->reason = done.reason;
                        r->ownReply = done.ownReply;
                        sentNow = sentNow || done.outcome == Outcome::Sent;
                        // A recipient the transport leaves waiting gets no record, which is what
                        // keeps the message owed to them in the next run.
                        if (done.outcome == Outcome::Sent)
                            records.push_back({"accepted", unique, {done.address}});
                        else if (done.outcome == Outcome::Refused)
                            records.push_back({"refused", unique, {done.address, Worded(*r)}});
                    }
                    try {
                        journal.Append(records);
                    } catch (const maildir::JournalError& error) {
                        // The message has already left at this point, so sending stops to avoid
                        // further deliveries that could not be recorded. If nobody is waiting, it
                        // is still filed below and so is not sent again.
                        result.journalError = error.what();
                        stopReason = std::string("il registro degli invii non si può scrivere: ") + error.what();
                        report.note = "l'invio non è stato registrato (" + std::string(error.what()) + ")";
                    }
                }
            }
            // Counts messages accepted by at least one recipient in this run, however many
            // recipients that was.
            if (sentNow)
                ++result.sent;

            const bool settled = std::none_of(report.each.begin(), report.each.end(),
                                              [](const RecipientReport& r) { return r.outcome == Outcome::Waiting; });
            if (settled) {
                try {
                    Settle(path, outgoing.bytes, stored, report.each, sentFolder, unsentFolder);
                    if (AnySent(report.each))
                        copies.Sent(unique, outgoing.bytes);
                } catch (const mailclient::Error& error) {
                    ++result.unmoved;
                    // The two texts differ because only a recorded delivery stops the next run
                    // from sending again; when the journal could not be written, the user is told
                    // to expect a repeat.
                    report.note += std::string(report.note.empty() ? "" : "; ")
                        + (result.journalError.empty()
                               ? "rimasto nella posta in uscita, sarà spostato al prossimo invio senza inviarlo di nuovo: "
                               : "rimasto nella posta in uscita: il prossimo invio lo spedirà di nuovo; ")
                        + error.what();
                }
            }
            // Runs after the last change to the recipients' outcomes, since both the overall
            // outcome and the reason are derived from them.
            Describe(report);
            if (observer.after)
                observer.after(report);
            result.reports.push_back(report);
        }
    }

    // The journal keeps what stops a recipient from getting a message twice: who has
    // the messages still in the Outbox or ".Non inviati", and who was refused for good.
    std::set<std::string> kept;
    // Listed after the moves above, so a message that has just left for Sent is no longer found
    // here.
    for (const char* folder : {Outbox, Unsent})
        for (const char* sub : {"new", "cur"})
            for (const std::string& message : maildir::Messages(maildir::FolderPath(root, folder), sub)) {
                const std::string unique = maildir::UniquePart(maildir::FileName(message));
                const maildir::Delivery* delivery = journal.Find(unique);
                // In the unsent folder, refusals alone do not keep a record: such a message has
                // reached nobody, so if it is moved back to the Outbox every recipient is owed it
                // afresh. In the Outbox, refusals must be remembered.
                if (delivery && (delivery->acceptedByAll || !delivery->accepted.empty()
                                 || (folder == std::string(Outbox) && !delivery->refused.empty())))
                    kept.insert(unique);
            }
    // Adds the messages the server copies still need, even if they are in neither folder, before
    // Keep is given the full set.
    kept.merge(copies.Kept());
    journal.Keep(kept);
    result.server = copies.Report();
    return result;
}

} // namespace localmail
