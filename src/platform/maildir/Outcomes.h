#pragma once

#include "platform/maildir/RecordFile.h"

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

// What became of each sent message for each recipient, as the reports that
// came back say, kept in the store's root beside the journal and with its same
// care (RecordFile.h): a record is on disk before the report is shown as
// matched. Written only while the send lock is held; read by anyone at any
// time (a record being written is not seen until it is whole).
namespace maildir {

// From least to most known; Delivered and Failed are final.
enum class OutcomeState {
    Sent,     // "Inviato": the server accepted it, nothing more is known
    Accepted, // "Accettato dal gestore": the sender's PEC provider took it
    Delayed,  // "In ritardo"
    Delivered, // "Consegnato"
    Failed,   // "Non consegnato"
};

// How good a state is for the user, for the least good over a message's
// recipients: Failed 0, Delayed 1, Sent 2, Accepted 3, Delivered 4.
int Goodness(OutcomeState state);

// What is known of one recipient of one sent message.
struct RecipientOutcome {
    OutcomeState state = OutcomeState::Sent;
    std::string time;     // when it happened, as the report writes it ("" when it says nothing)
    std::string recorded; // when it was recorded, UTC, "2027-01-02T17:40:00Z"
    std::string status;   // the RFC 3463 code, "5.1.1", when given
    std::string words;    // the server's or the provider's own words
    std::string report;   // unique name of the received message that said it ("" for none)
    bool outsidePec = false; // an ordinary mailbox a PEC message went to: only the acceptance comes, never a delivery receipt
    // Apart: a read receipt (information, never proof of delivery).
    bool read = false;
    std::string readTime, readReport;
};

// What the match phase made of a received message.
enum class Examined {
    No,        // not examined yet
    Ordinary,  // ordinary mail, left alone
    Matched,   // a report about a message sent from here
    Unmatched, // a report that concerns nothing sent from here: "non abbinata"
    Duplicate, // a report already counted (the same report came again)
};

// One received message examined, with what it said: written with one flush.
struct Examination {
    std::string received;  // its unique name in the store (Inbox)
    Examined kind = Examined::Ordinary;
    std::string reportId;  // the report's own identity, by which a second copy is known
    std::string sent;      // for Matched: the unique name of the sent message it concerns
    struct Said {
        std::string sent, recipient; // the sent message's unique name, the recipient as the sender wrote it
        OutcomeState state = OutcomeState::Sent;
        bool read = false;           // a read receipt: state is not changed
        std::string time, status, words;
        bool outsidePec = false;
    };
    std::vector<Said> said; // only what replaces what is held (the caller decides)
};

// The store of outcomes of the store at root: file posta-esiti.journal.
class OutcomeStore {
public:
    // Reads it; throws JournalError when it is there and cannot be read (a link in its place included).
    explicit OutcomeStore(const std::string& root);
    OutcomeStore(const OutcomeStore&) = delete;
    OutcomeStore& operator=(const OutcomeStore&) = delete;

    // The file, for a watcher.
    const std::string& Path() const { return file_.Path(); }

    // nullptr when no report said anything of this recipient: the state is then "Inviato".
    // recipient as the sender wrote it (the message's recipients as mime reads them).
    const RecipientOutcome* Find(const std::string& sent, const std::string& recipient) const;
    // Every recipient with a record, of one sent message; nullptr when none.
    const std::map<std::string, RecipientOutcome>* Recipients(const std::string& sent) const;

    // What was made of a received message, by its unique name.
    Examined KindOf(const std::string& received) const;
    // For a Matched received message: the sent message it concerns ("" otherwise).
    std::string SentOf(const std::string& received) const;
    // A report of this identity was counted already.
    bool Counted(const std::string& reportId) const;

    // Records examined messages and what they said, with one write and one
    // flush, before it returns. Throws JournalError.
    void Record(const Examination& examination);
    void Record(const std::vector<Examination>& examinations);

    // Drops the examinations of received messages no longer among these (the
    // outcomes all stay), rewriting the file atomically, once at least
    // minimum of them would go. False when that failed: the file is as it was.
    bool KeepExamined(const std::set<std::string>& received, size_t minimum = 1);

private:
    void Apply(const std::vector<std::string>& fields, const std::string& line);

    RecordFile file_;
    std::map<std::string, std::map<std::string, RecipientOutcome>> outcomes_;
    struct Seen {
        Examined kind = Examined::Ordinary;
        std::string sent;
    };
    std::map<std::string, Seen> examined_;
    std::set<std::string> counted_;
    std::map<std::string, std::vector<std::string>> sentLines_, receivedLines_;
};

// A PEC message's recipient with neither its delivery receipt nor its error
// this long after it was sent: the row says "Nessuna ricevuta di consegna dopo 24 ore".
// Never for an ordinary mailbox the acceptance listed (outsidePec).
inline constexpr std::time_t DeliveryReceiptWait = 24 * 60 * 60;
bool DeliveryReceiptOverdue(const RecipientOutcome* outcome, std::time_t sentAt, std::time_t now);

} // namespace maildir
