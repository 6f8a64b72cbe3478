#include "platform/localmail/OutboxRun.h"

#include "platform/glib/SystemError.h"
#include "platform/localmail/RunWords.h"
#include "platform/localmail/WhatCameBack.h"
#include "platform/mailclient/Text.h"
#include "platform/maildir/Committer.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/Ownership.h"

#include <algorithm>
#include <cerrno>
#include <set>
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
std::vector<std::string> OutboxInOrder(const std::string& outbox, std::vector<std::string>* skipped)
{
    std::vector<Waiting> waiting;
    for (const char* sub : {"new", "cur"})
        for (const std::string& path : maildir::Messages(outbox, sub, skipped)) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0)
                waiting.push_back({path, info.st_ctim});
        }
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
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

std::string UniqueOf(const std::string& path)
{
    return maildir::UniquePart(maildir::FileName(path));
}

// Each recipient's standing in the journal, before this run sends anything.
std::vector<RecipientReport> Standing(const std::vector<std::string>& recipients, const maildir::Delivery* delivery)
{
    std::vector<RecipientReport> each;
    for (const std::string& address : recipients) {
        RecipientReport r;
        r.address = address;
        if (delivery && (delivery->acceptedByAll || delivery->accepted.count(address))) {
            r.outcome = Outcome::Sent;
            r.cause = Cause::Earlier;
        } else if (delivery && delivery->refused.count(address)) {
            r.outcome = Outcome::Refused;
            r.cause = Cause::Earlier;
            r.detail = delivery->refused.at(address);
        }
        each.push_back(r);
    }
    return each;
}

bool Any(const std::vector<RecipientReport>& each, Outcome outcome)
{
    return std::any_of(each.begin(), each.end(), [outcome](const RecipientReport& r) { return r.outcome == outcome; });
}

// The recipients still owed the message this run.
std::vector<std::string> Owed(const std::vector<RecipientReport>& each)
{
    std::vector<std::string> owed;
    for (const RecipientReport& r : each)
        if (r.outcome == Outcome::Waiting)
            owed.push_back(r.address);
    return owed;
}

// Every recipient still owed the message gets this cause instead of a reply.
void Unasked(std::vector<RecipientReport>& each, Outcome outcome, Cause cause, const std::string& detail)
{
    for (RecipientReport& r : each)
        if (r.outcome == Outcome::Waiting)
            r = {r.address, outcome, cause, detail, false};
}

// The transport's answers into the recipients' reports; returns the journal's records of them.
std::vector<maildir::Journal::Entry> Answers(const std::string& unique, const transport::Attempt& attempt,
                                             std::vector<RecipientReport>& each)
{
    std::vector<maildir::Journal::Entry> records;
    for (const transport::RecipientResult& done : attempt.recipients) {
        auto r = std::find_if(each.begin(), each.end(), [&](const RecipientReport& e) {
            return e.address == done.address && e.outcome == Outcome::Waiting;
        });
        if (r == each.end())
            continue;
        *r = {done.address, done.outcome, Cause::Reply, done.reason, done.ownReply};
        if (done.outcome == Outcome::Sent)
            records.push_back({"accepted", unique, {done.address}});
        else if (done.outcome == Outcome::Refused)
            records.push_back({"refused", unique, {done.address, RecordedRefusal(*r)}});
    }
    return records;
}

// Room in the journal for what one send brings: a record for each recipient, the reply included.
size_t RecordsSize(const std::vector<std::string>& recipients)
{
    size_t size = 0;
    for (const std::string& address : recipients)
        size += 1200 + address.size();
    return size;
}

// The store's root, with every message this process handed over in place: they go in this run too.
std::string ReadyRoot()
{
    maildir::WaitForCommits();
    const std::string root = maildir::Root();
    maildir::Ensure(root, "");
    // another account that may write where the sender reads could have mail sent with the user's login
    maildir::CheckSenderFolders(root);
    return root;
}

} // namespace

OutboxRun::OutboxRun(const SendObserver& observer)
    : observer_(observer), root_(ReadyRoot()), outbox_(maildir::FolderPath(root_, Outbox)), lock_(root_), journal_(root_),
      sentFolder_(root_, Sent), unsentFolder_(root_, Unsent), copies_(root_, journal_), receiving_(root_, journal_, copies_)
{
}

OutboxRun::~OutboxRun() = default;

SendReceiveResult OutboxRun::Run()
{
    try {
        MirrorTheDrafts();
        SettleWhatACrashLeft();
        SendTheQueue();
        FileTheCopies();
        ReceiveTheInbox();
        MatchWhatCameBack();
        CompactTheJournal();
    } catch (const maildir::JournalError& error) {
        StopForTheJournal(error);
    }
    result_.server = copies_.Report();
    return result_;
}

void OutboxRun::MirrorTheDrafts()
{
    copies_.BeforeSending();
}

void OutboxRun::SettleWhatACrashLeft()
{
    for (const std::string& path : OutboxInOrder(outbox_, &result_.skipped)) {
        const std::string unique = UniqueOf(path);
        const maildir::Delivery* delivery = journal_.Find(unique);
        maildir::OwnMessage stored;
        if (!delivery || !maildir::ReadOwnHeader(path, stored) || !stored.whole) {
            queue_.push_back(path);
            continue;
        }
        const mime::Outgoing outgoing = mime::Prepare(stored.head, delivery->addedFrom, delivery->date);
        // back from ".Non inviati": the recipients refused then are owed it again
        if (!delivery->refused.empty() && mime::HasHeader(stored.head, mime::RefusalHeader))
            journal_.RecordRetry(unique);
        if (outgoing.recipients.empty() || !delivery->Settled(outgoing.recipients)) {
            queue_.push_back(path);
            continue;
        }
        const std::vector<RecipientReport> each = Standing(outgoing.recipients, delivery);
        try {
            LeaveTheOutbox(path, unique, outgoing.bytes, stored, each);
        } catch (const mailclient::Error&) {
            ++result_.unmoved;
            continue;
        }
        if (Any(each, Outcome::Sent))
            copies_.Owe(unique, outgoing.bytes);
        ++result_.recovered;
    }
}

void OutboxRun::SendTheQueue()
{
    if (queue_.empty())
        return;
    if (!sending_.transport) {
        sending_ = ReadSendingSetup();
        // Before anything leaves: an accepted message needs somewhere to go.
        maildir::Ensure(root_, Sent);
    }
    for (; next_ < queue_.size(); ++next_) {
        std::string why;
        std::optional<Message> message = Read(queue_[next_], why);
        if (!message) {
            if (!why.empty())
                result_.skipped.push_back(why);
            continue; // taken out of the Outbox meanwhile, or never to be read
        }
        if (!Announce(*message)) {
            result_.stopped = true;
            return;
        }
        inFlight_ = std::move(message);
        Send(*inFlight_);
        Settle(*inFlight_);
        Tell(inFlight_->report);
        inFlight_.reset();
    }
}

void OutboxRun::FileTheCopies()
{
    copies_.FileOwed();
}

void OutboxRun::ReceiveTheInbox()
{
    // "Annulla" stops the receiving too
    if (!result_.stopped)
        receiving_.Receive(observer_.receiving, result_.received);
}

void OutboxRun::MatchWhatCameBack()
{
    if (result_.stopped)
        return; // "Annulla" ends the run
    // A report that cannot be recorded waits in the Inbox for the next run; it never stops this one.
    try {
        maildir::OutcomeStore outcomes(root_);
        localmail::MatchWhatCameBack(root_, outcomes, result_.received);
    } catch (const mailclient::Error& error) {
        result_.received.error = error.what();
    }
}

void OutboxRun::CompactTheJournal()
{
    // The journal keeps what stops a recipient from getting a message twice: who has
    // each message still anywhere in the store (the Cestino included, from where
    // "Ripristina" puts it back), and who was refused for good one still in the Outbox.
    std::set<std::string> kept;
    std::set<std::string> waiting;
    for (const char* sub : {"new", "cur"})
        for (const std::string& message : maildir::Messages(outbox_, sub))
            waiting.insert(UniqueOf(message));
    for (const std::string& unique : maildir::UniqueNamesInStore(root_)) {
        const maildir::Delivery* delivery = journal_.Find(unique);
        if (delivery && (delivery->acceptedByAll || !delivery->accepted.empty()
                         || (waiting.count(unique) && !delivery->refused.empty())))
            kept.insert(unique);
    }
    kept.merge(copies_.Kept());
    kept.merge(receiving_.Kept());
    journal_.Keep(kept, Receiving::LastOnly());
}

void OutboxRun::StopForTheJournal(const maildir::JournalError& error)
{
    result_.journalError = error.what();
    stop_ = Stop{Cause::JournalStopped, error.what()};
    if (inFlight_) {
        Message& message = *inFlight_;
        if (message.asked && !message.recorded)
            message.report.unrecorded = error.what();
        else if (!message.asked)
            Unasked(message.report.each, Outcome::Waiting, Cause::JournalStopped, error.what());
        Settle(message);
        Tell(message.report);
        inFlight_.reset();
        ++next_;
    }
    // the messages not attempted are told so; nothing more goes out, and the journal stays as it is
    if (sending_.transport)
        SendTheQueue();
}

std::optional<OutboxRun::Message> OutboxRun::Read(const std::string& path, std::string& why) const
{
    Message message;
    message.path = path;
    // only the header is read: the rest goes from the file, as it is sent and as it is filed
    if (!maildir::ReadOwnHeader(path, message.stored, &why))
        return std::nullopt;
    message.unique = UniqueOf(path);
    const maildir::Delivery* delivery = journal_.Find(message.unique);
    const bool prepared = delivery && delivery->prepared;
    // once anyone has it, the others get the same message; until then it is dated when it leaves
    message.delivered = delivery && (delivery->acceptedByAll || !delivery->accepted.empty());
    message.date = message.delivered ? delivery->date : mime::SubmissionDate();
    message.outgoing = mime::Prepare(message.stored.head, prepared ? delivery->addedFrom : sending_.sender.header, message.date);
    message.outgoing.bytes = WithRequests(message.outgoing.bytes, sending_);
    message.outgoing.bodyFile = message.stored.fd.Get();
    message.outgoing.bodyFrom = message.stored.bodyFrom;
    if (!message.stored.whole)
        message.outgoing.fault = "è più lunga di " + std::to_string(maildir::MaxHeader >> 20) + " MiB";
    MessageReport& report = message.report;
    report.index = static_cast<int>(next_) + 1;
    report.total = static_cast<int>(queue_.size());
    report.file = maildir::FileName(path);
    report.recipients = mailclient::Joined(message.outgoing.recipients, ", ");
    report.subject = message.outgoing.subject;
    report.each = Standing(message.outgoing.recipients, delivery);
    return message;
}

// Says which message goes next, once the rate allows it; false: the observer stops the run here.
bool OutboxRun::Announce(const Message& message)
{
    const int rate = sending_.settings.rate;
    const bool attempting = !stop_ && !copies_.Holds(message.unique) && Any(message.report.each, Outcome::Waiting);
    if (attempting && rate > 0 && lastStart_ != std::chrono::steady_clock::time_point::min())
        std::this_thread::sleep_until(lastStart_ + std::chrono::milliseconds(60000 / rate));
    const MessageReport& report = message.report;
    return !observer_.before || observer_.before(report.index, report.total, report.recipients);
}

// The message to the recipients still owed it, each answer on record before
// anything else happens. Throws maildir::JournalError.
void OutboxRun::Send(Message& message)
{
    std::vector<RecipientReport>& each = message.report.each;
    const mime::Outgoing& outgoing = message.outgoing;
    if (!outgoing.fault.empty()) {
        // the preview and the mail system could read other recipients than these
        Unasked(each, Outcome::Refused, Cause::BadHeader, outgoing.fault);
        if (each.empty())
            each.push_back({"", Outcome::Refused, Cause::BadHeader, outgoing.fault, false});
        return;
    }
    if (outgoing.recipients.empty()) {
        each.push_back({"", Outcome::Refused, Cause::NoRecipients, "", false});
        return;
    }
    // before anything leaves, for every recipient
    if (!message.delivered && RefusedByPec(message.stored.head, sending_)) {
        Unasked(each, Outcome::Refused, Cause::PecBcc, "");
        return;
    }
    if (stop_) {
        Unasked(each, Outcome::Waiting, stop_->cause, stop_->detail);
        return;
    }
    if (copies_.Holds(message.unique)) {
        Unasked(each, Outcome::Waiting, Cause::DraftUnsure, "");
        return;
    }
    mime::Outgoing owed = outgoing;
    owed.recipients = Owed(each);
    if (owed.recipients.empty())
        return;
    // nothing goes out that could not be recorded
    journal_.Reserve(RecordsSize(owed.recipients));
    if (!message.delivered)
        journal_.RecordPrepared(message.unique, outgoing.addedFrom, message.date);
    lastStart_ = std::chrono::steady_clock::now();
    const transport::Attempt attempt = sending_.transport->Send(sending_.sender.address, owed);
    message.asked = true;
    message.report.details = attempt.details;
    if (attempt.stopRun)
        stop_ = Stop{Cause::NotAttempted, attempt.stopReason};
    result_.loginRefused = result_.loginRefused || attempt.loginRefused;
    journal_.Append(Answers(message.unique, attempt, each));
    message.recorded = true;
}

// A message nobody is owed any more leaves the Outbox; its copy is then owed
// to the IMAP account. Throws maildir::JournalError.
void OutboxRun::Settle(Message& message)
{
    MessageReport& report = message.report;
    if (message.settled || Any(report.each, Outcome::Waiting))
        return;
    message.settled = true;
    try {
        LeaveTheOutbox(message.path, message.unique, message.outgoing.bytes, message.stored, report.each);
    } catch (const mailclient::Error& error) {
        ++result_.unmoved;
        report.unmoved = error.what();
        report.sendAgain = !result_.journalError.empty();
        return;
    }
    if (Any(report.each, Outcome::Sent) && result_.journalError.empty())
        copies_.Owe(message.unique, message.outgoing.bytes);
}

void OutboxRun::Tell(MessageReport& report)
{
    report.outcome = Any(report.each, Outcome::Waiting) ? Outcome::Waiting
        : Any(report.each, Outcome::Refused)            ? Outcome::Refused
                                                        : Outcome::Sent;
    report.reason = ReasonWords(report);
    if (std::any_of(report.each.begin(), report.each.end(),
                    [](const RecipientReport& r) { return r.outcome == Outcome::Sent && r.cause == Cause::Reply; }))
        ++result_.sent;
    if (observer_.after)
        observer_.after(report);
    result_.reports.push_back(report);
}

// A copy as it was sent to Sent when anyone got it, one with the replies to
// ".Non inviati" when anyone was refused for good, then the Outbox file goes.
// Throws mailclient::Error.
void OutboxRun::LeaveTheOutbox(const std::string& path, const std::string& unique, const std::string& sentHead,
                               const maildir::OwnMessage& stored, const std::vector<RecipientReport>& each)
{
    // the copies are written from the open file, as the message went: never read again by its name
    if (Any(each, Outcome::Sent))
        sentFolder_.Put(unique, "S", sentHead, stored.fd.Get(), stored.bodyFrom);
    const std::string refused = RefusalWords(each);
    if (!refused.empty())
        unsentFolder_.Put(unique, "", mime::HeaderLine(stored.head, mime::RefusalHeader, refused), stored.fd.Get(), 0);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw glib::SystemError("Impossibile togliere il messaggio \"" + path + "\" dalla posta in uscita", errno);
}

SendReceiveResult SendAndReceive(const SendObserver& observer)
{
    return OutboxRun(observer).Run();
}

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

} // namespace localmail
