#include "platform/localmail/WhatCameBack.h"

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
    return outcome.detail.empty() ? outcome.status : outcome.detail;
}

} // namespace

void MatchWhatCameBack(const std::string& root, maildir::OutcomeStore& store, ReceiveReport& received)
{
    const std::set<std::string> fetched(received.fetched.begin(), received.fetched.end());
    const std::string inbox = maildir::FolderPath(root, "");
    std::optional<mime::SentIndex> sent; // read at the first report
    std::set<std::string> present;
    // What the examinations not yet on disk say; none of it counts until they are.
    struct Batch {
        std::vector<Examination> examinations;
        std::vector<ReturnedReport> returned;
        int unmatched = 0, duplicates = 0;
        std::set<std::string> sent, ids; // what a later report decides by: it waits for these to be on disk
    } batch;
    const auto flush = [&] {
        store.Record(batch.examinations);
        received.outcomes.insert(received.outcomes.end(), batch.returned.begin(), batch.returned.end());
        received.unmatched += batch.unmatched;
        received.duplicates += batch.duplicates;
        batch = Batch();
    };
    for (const char* sub : {"new", "cur"})
        for (const std::string& path : maildir::Messages(inbox, sub)) {
            const std::string unique = maildir::UniquePart(maildir::FileName(path));
            present.insert(unique);
            if (store.KindOf(unique) != Examined::No)
                continue;
            std::string bytes;
            // another account's file is no report of ours: what it says never changes an outcome
            if (!maildir::ReadOwnMessage(path, bytes))
                continue; // taken away meanwhile, or not to be read: examined when it can be
            if (sub[0] == 'n' && !fetched.count(unique))
                ++received.delivered;
            if (batch.examinations.size() >= Batched)
                flush();
            Examination examination;
            examination.received = unique;
            const mime::Report report = mime::ReadReport(bytes);
            mime::Match match;
            if (report.kind != mime::ReportKind::Ordinary) {
                if (!sent)
                    sent = LoadSentIndex(root);
                match = mime::MatchReport(report, *sent);
            }
            if (!match.isReport) {
                batch.examinations.push_back(std::move(examination));
                continue;
            }
            examination.reportId = mime::MessageId(bytes);
            // what is held of its message, and whether it came before, are read from disk
            if (batch.ids.count(examination.reportId)
                || (match.matched && batch.sent.count(match.outcomes.front().uniqueName)))
                flush();
            if (store.Counted(examination.reportId)) {
                examination.kind = Examined::Duplicate;
                ++batch.duplicates;
            } else if (!match.matched) {
                examination.kind = Examined::Unmatched;
                ++batch.unmatched;
            } else {
                examination.kind = Examined::Matched;
                examination.sent = match.outcomes.front().uniqueName;
            }
            if (!examination.reportId.empty())
                batch.ids.insert(examination.reportId);
            const mime::SentMessage* message = nullptr;
            for (const std::string& id : report.messageIds)
                if ((message = sent->Find(id)))
                    break;
            if (examination.kind == Examined::Matched) {
                batch.sent.insert(examination.sent);
                for (const mime::RecipientOutcome& outcome : match.outcomes) {
                    const maildir::RecipientOutcome* held = store.Find(outcome.uniqueName, outcome.recipient);
                    const bool read = outcome.state == mime::Delivery::Read;
                    // only what says more replaces what is held; a read receipt is kept apart, once
                    if (read ? held && held->read
                             : !mime::Replaces(held ? DeliveryOf(held->state) : mime::Delivery::Sent, outcome.state))
                        continue;
                    examination.said.push_back({outcome.uniqueName, outcome.recipient, StateOf(outcome.state), read,
                                                outcome.time, outcome.status, Words(outcome)});
                    batch.returned.push_back({outcome.recipient, message ? message->subject : std::string(),
                                              StateOf(outcome.state), read, Words(outcome)});
                }
            }
            batch.examinations.push_back(std::move(examination));
        }
    // on disk before any of it counts
    flush();
    store.KeepExamined(present, StaleExaminations);
}

} // namespace localmail
