/*
 * Ties a received report to the sent message it concerns and to that message's recipients.
 * Messages go into SentIndex first; MatchReport then looks up the report's Message-IDs there and
 * turns the recipients it recognises into outcomes. Replaces decides, by the order Rank gives,
 * whether a newly reported state overrides the one held.
 */
#include "platform/mime/ReportMatch.h"

#include "platform/mime/Outgoing.h"

namespace mime {
namespace {

int Rank(Delivery state)
{
    switch (state) {
    case Delivery::Sent:
    case Delivery::Read:
        return 0;
    case Delivery::Accepted:
        return 1;
    case Delivery::Delayed:
        return 2;
    case Delivery::Delivered:
    case Delivery::Failed:
        return 3; // final: the first final word stands
    }
    return 0;
}

} // namespace

SentHeader ReadSentHeader(const std::string& header)
{
    const Outgoing read = Prepare(header, "");
    return {MessageId(header), read.recipients, read.subject};
}

void SentIndex::Add(const std::string& messageId, SentMessage message)
{
    byId_.insert_or_assign(messageId, std::move(message));
}

// The pointer goes into the map: adding other IDs leaves it valid, adding the same ID overwrites
// what it points to.
const SentMessage* SentIndex::Find(const std::string& messageId) const
{
    const auto found = byId_.find(messageId);
    return found == byId_.end() ? nullptr : &found->second;
}

Match MatchReport(const Report& report, const SentIndex& sent)
{
    Match match;
    if (report.kind == ReportKind::Ordinary)
        return match;
    const SentMessage* message = nullptr;
    for (const std::string& id : report.messageIds)
        if ((message = sent.Find(id)))
            break;
    // A bounce known only by the Message-ID it quotes is a report only when that is one of ours.
    match.isReport = message || !report.needsKnownMessageId;
    if (!message)
        return match;
    if (report.everyRecipient)
        for (const std::string& recipient : message->recipients)
            match.outcomes.push_back({message->uniqueName, recipient, report.everyState, {}, report.detail, report.time});
    for (const RecipientReport& said : report.recipients) {
        const std::string key = AddressKey(said.address);
        const std::string originalKey = AddressKey(said.originalAddress);
        for (const std::string& recipient : message->recipients) {
            const std::string sentKey = AddressKey(recipient);
            // The final address may differ from the one written to, so the original counts too,
            // but only when the report gives one.
            if (sentKey == key || (!originalKey.empty() && sentKey == originalKey)) {
                match.outcomes.push_back({message->uniqueName, recipient, said.state, said.status, said.detail,
                                          report.time, said.outsidePec});
                break;
            }
        }
    }
    // Finding the message is not enough: with no recipient recognised, matched stays false.
    match.matched = !match.outcomes.empty();
    return match;
}

bool Replaces(Delivery held, Delivery reported)
{
    if (reported == Delivery::Read)
        return false;
    // Strictly greater: Delivered (3) replaces Delayed (2), but not Failed (3).
    return Rank(reported) > Rank(held);
}

} // namespace mime
