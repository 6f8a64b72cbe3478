#pragma once

#include "platform/mime/Report.h"

#include <string>
#include <unordered_map>
#include <vector>

// Which sent message and which of its recipients a report concerns.
namespace mime {

struct SentMessage {
    std::string uniqueName;              // the message's name in the store
    std::vector<std::string> recipients; // as the sender wrote them
    std::string subject;                 // decoded, for the words of what came back
};

// What the index keeps of a sent message, read from its header (the bytes up
// to the blank line are enough): its Message-ID without angle brackets ("" when
// it has none), its recipients as the sender wrote them, its subject.
struct SentHeader {
    std::string messageId;
    std::vector<std::string> recipients;
    std::string subject;
};
SentHeader ReadSentHeader(const std::string& header);

// The sent messages by Message-ID (without angle brackets): a lookup, never a scan of the folder.
class SentIndex {
public:
    void Add(const std::string& messageId, SentMessage message);
    const SentMessage* Find(const std::string& messageId) const;
    std::size_t Size() const { return byId_.size(); }

private:
    std::unordered_map<std::string, SentMessage> byId_;
};

struct RecipientOutcome {
    std::string uniqueName;
    std::string recipient; // as the sender wrote it
    Delivery state = Delivery::Sent;
    std::string status;
    std::string detail;
    std::string time;
    bool outsidePec = false; // an ordinary mailbox a PEC message went to (RecipientReport)
};

struct Match {
    bool isReport = false; // false: ordinary mail, shown as such
    bool matched = false;  // a report that concerns nothing we sent is kept, "non abbinata"
    std::vector<RecipientOutcome> outcomes;
};

Match MatchReport(const Report& report, const SentIndex& sent);

// Whether a report saying reported replaces the state held: only when it says
// more (delivered after delayed; never sent after failed). A read receipt is
// kept apart and replaces nothing.
bool Replaces(Delivery held, Delivery reported);

} // namespace mime
