#include "platform/localmail/WhatCameBack.h"

#include "platform/localmail/RunWords.h"
#include "platform/localmail/SentIds.h"
#include "platform/maildir/Maildir.h"
#include "platform/maildir/Ownership.h"
#include "platform/mime/Outgoing.h"
#include "platform/mime/Report.h"
#include "platform/mime/ReportMatch.h"

#include <optional>
#include <set>

namespace localmail {
namespace {

using maildir::Examination;
using maildir::Examined;
using maildir::OutcomeState;

// Examinations are recorded in batches, one flush each: were a batch lost, its
// messages are only read again; none of it counts before it is on disk.
constexpr size_t Batched = 256;
// The examinations of messages no longer in the Inbox go once this many have gathered.
constexpr size_t StaleExaminations = 1024;

OutcomeState StateOf(mime::Delivery delivery)
{
    switch (delivery) {
    case mime::Delivery::Accepted: return OutcomeState::Accepted;
    case mime::Delivery::Delayed: return OutcomeState::Delayed;
    case mime::Delivery::Delivered: return OutcomeState::Delivered;
    case mime::Delivery::Failed: return OutcomeState::Failed;
    case mime::Delivery::Sent:
    case mime::Delivery::Read: break;
    }
    return OutcomeState::Sent;
}

mime::Delivery DeliveryOf(OutcomeState state)
{
    switch (state) {
    case OutcomeState::Sent: break;
    case OutcomeState::Accepted: return mime::Delivery::Accepted;
    case OutcomeState::Delayed: return mime::Delivery::Delayed;
    case OutcomeState::Delivered: return mime::Delivery::Delivered;
    case OutcomeState::Failed: return mime::Delivery::Failed;
    }
    return mime::Delivery::Sent;
}

// The server's words as the user reads them: the diagnostic, else the status code.
std::string Words(const mime::RecipientOutcome& outcome)
{
    if (outcome.detail.empty() && outcome.status.empty() && outcome.outsidePec)
        return OutsidePecWords;
    return outcome.detail.empty() ? outcome.status : outcome.detail;
}

} // namespace

namespace {

// One pass over the Inbox, examination by examination.
class Examiner {
public:
    Examiner(const std::string& root, maildir::OutcomeStore& store, ReceiveReport& received)
        : root_(root), store_(store), received_(received), fetched_(received.fetched.begin(), received.fetched.end())
    {
    }

    void Run()
    {
        const std::string inbox = maildir::FolderPath(root_, "");
        for (const char* sub : {"new", "cur"})
            for (const std::string& path : maildir::Messages(inbox, sub))
                Examine(path, sub[0] == 'n');
        // on disk before any of it counts
        Flush();
        store_.KeepExamined(present_, StaleExaminations);
    }

private:
    // What the examinations not yet on disk say; none of it counts until they are.
    struct Batch {
        std::vector<Examination> examinations;
        std::vector<ReturnedReport> returned;
        int unmatched = 0, duplicates = 0;
        std::set<std::string> sent, ids; // what a later report decides by: it waits for these to be on disk
    };

    void Flush()
    {
        store_.Record(batch_.examinations);
        received_.outcomes.insert(received_.outcomes.end(), batch_.returned.begin(), batch_.returned.end());
        received_.unmatched += batch_.unmatched;
        received_.duplicates += batch_.duplicates;
        batch_ = Batch();
    }

    void Examine(const std::string& path, bool inNew)
    {
        const std::string unique = maildir::UniquePart(maildir::FileName(path));
        // once, though a client moved it from new/ to cur/ while it was listed
        if (!present_.insert(unique).second || store_.KindOf(unique) != Examined::No)
            return;
        std::string bytes;
        // another account's file is no report of ours: what it says never changes an outcome
        if (!maildir::ReadOwnMessage(path, bytes))
            return; // taken away meanwhile, or not to be read: examined when it can be
        if (inNew && !fetched_.count(unique))
            ++received_.delivered;
        if (batch_.examinations.size() >= Batched)
            Flush();
        Examination examination;
        examination.received = unique;
        const mime::Report report = mime::ReadReport(bytes);
        mime::Match match;
        if (report.kind != mime::ReportKind::Ordinary) {
            if (!sent_)
                sent_ = LoadSentIndex(root_);
            match = mime::MatchReport(report, *sent_);
        }
        if (match.isReport) {
            examination.reportId = mime::MessageId(bytes);
            Classify(examination, match);
            if (examination.kind == Examined::Matched)
                Said(examination, report, match);
        }
        batch_.examinations.push_back(std::move(examination));
    }

    // Matched, unmatched or a duplicate: what is held of its message, and whether it came before, are read from disk.
    void Classify(Examination& examination, const mime::Match& match)
    {
        if (batch_.ids.count(examination.reportId)
            || (match.matched && batch_.sent.count(match.outcomes.front().uniqueName)))
            Flush();
        if (store_.Counted(examination.reportId)) {
            examination.kind = Examined::Duplicate;
            ++batch_.duplicates;
        } else if (!match.matched) {
            examination.kind = Examined::Unmatched;
            ++batch_.unmatched;
        } else {
            examination.kind = Examined::Matched;
            examination.sent = match.outcomes.front().uniqueName;
        }
        if (!examination.reportId.empty())
            batch_.ids.insert(examination.reportId);
    }

    // What a matched report says of each recipient, where it says more than what is held.
    void Said(Examination& examination, const mime::Report& report, const mime::Match& match)
    {
        const mime::SentMessage* message = nullptr;
        for (const std::string& id : report.messageIds)
            if ((message = sent_->Find(id)))
                break;
        batch_.sent.insert(examination.sent);
        for (const mime::RecipientOutcome& outcome : match.outcomes) {
            const maildir::RecipientOutcome* held = store_.Find(outcome.uniqueName, outcome.recipient);
            const bool read = outcome.state == mime::Delivery::Read;
            // only what says more replaces what is held; a read receipt is kept apart, once
            if (read ? held && held->read
                     : !mime::Replaces(held ? DeliveryOf(held->state) : mime::Delivery::Sent, outcome.state))
                continue;
            examination.said.push_back({outcome.uniqueName, outcome.recipient, StateOf(outcome.state), read,
                                        outcome.time, outcome.status, Words(outcome), outcome.outsidePec});
            batch_.returned.push_back({outcome.recipient, message ? message->subject : std::string(),
                                       StateOf(outcome.state), read, Words(outcome)});
        }
    }

    const std::string& root_;
    maildir::OutcomeStore& store_;
    ReceiveReport& received_;
    const std::set<std::string> fetched_;
    std::optional<mime::SentIndex> sent_; // read at the first report
    std::set<std::string> present_;
    Batch batch_;
};

} // namespace

void MatchWhatCameBack(const std::string& root, maildir::OutcomeStore& store, ReceiveReport& received)
{
    Examiner(root, store, received).Run();
}

} // namespace localmail
