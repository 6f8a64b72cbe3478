#pragma once

#include "platform/localmail/ServerCopies.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Journal.h"
#include "platform/maildir/Outcomes.h"
#include "platform/maildir/SendLock.h"
#include "platform/transport/Transport.h"

#include <functional>
#include <string>
#include <vector>

// What one send and receive did, as values: the words the user reads are made
// from them in RunWords.h, and nothing decides by reading those words.
namespace localmail {

using transport::Outcome;

// Why a recipient's outcome is what it is.
enum class Cause {
    Reply,          // the server's or sendmail's answer in this run: detail is its reply in words
    Earlier,        // on record from an earlier run: sent then, or refused for good with detail
    NotAttempted,   // the run had stopped before this message: detail says why (the server's words)
    JournalStopped, // the journal could not be written, so nothing more went out: detail is the error
    BadHeader,      // the preview and the mail system could read other recipients: detail is the fault
    NoRecipients,   // the message names nobody
    PecBcc,         // a PEC account sends nothing with Bcc recipients
    DraftUnsure,    // the IMAP server no longer shows its draft, and nothing shows it was sent elsewhere
};

// What became of a message for one recipient.
struct RecipientReport {
    std::string address;
    Outcome outcome = Outcome::Waiting;
    Cause cause = Cause::Reply;
    std::string detail;
    bool ownReply = false; // the server's reply names this recipient alone
};

struct MessageReport {
    int index = 0, total = 0;  // 1-based position in this run
    std::string file;          // Outbox file name
    std::string recipients;    // the To/Cc/Bcc addresses, ", "-joined
    std::string subject;       // decoded, UTF-8
    // Waiting while any recipient is owed the message; else Refused when any was refused for good; else Sent.
    Outcome outcome = Outcome::Sent;
    std::string reason;        // in words (RunWords.h): each recipient's outcome when they differ
    std::string details;       // the library's own words of this run's failure, for the details only
    std::vector<RecipientReport> each; // every recipient, in order
    std::string unrecorded;    // the server answered, but the journal could not keep it: why
    std::string unmoved;       // settled, but it could not leave the Outbox: why
    bool sendAgain = false;    // with unmoved: the journal failed, so the next run sends it again
};

struct SendObserver {
    // Before each message: false stops the run there (that message is not attempted).
    std::function<bool(int index, int total, const std::string& recipients)> before;
    std::function<void(const MessageReport&)> after;
    // Before each message received from the IMAP INBOX: false stops receiving there.
    std::function<bool(int index, int total)> receiving;
};

// A recipient's new state, from a report that came back in this run.
struct ReturnedReport {
    std::string recipient; // as the sender wrote it
    std::string subject;   // of the sent message, decoded
    maildir::OutcomeState state = maildir::OutcomeState::Sent;
    bool read = false;     // a read receipt: the state is not changed by it
    std::string words;     // the server's or the provider's own words
};

// What came into the Inbox in this run and what the reports among it said.
struct ReceiveReport {
    // Set by the phase that fetches from the IMAP account: the unique names of
    // the messages it put into the Inbox in this run.
    std::vector<std::string> fetched;
    // Messages that the local mail system delivered into the Inbox's new/ since
    // the last run, those fetched left out (the match phase counts them).
    int delivered = 0;
    int Arrived() const { return static_cast<int>(fetched.size()) + delivered; }
    int headersOnly = 0; // of those fetched, larger than ricevi-massimo: a stand-in with the header ("Scarica")

    std::vector<ReturnedReport> outcomes; // each recipient whose state a report changed, in order
    int unmatched = 0;  // reports that concern nothing sent from here: kept, "non abbinata"
    int duplicates = 0; // reports that came again: counted once
    std::string error;  // the outcome store cannot be written: what it said (the reports wait for the next run)

    bool fromServer = false;   // an IMAP account is set: its INBOX was received (Receiving.h)
    std::string serverFailure; // why receiving from it stopped, "" when it did not
    bool stopped = false;      // "Annulla" stopped the receiving
};

struct SendReceiveResult {
    int sent = 0;                       // messages that went to at least one recipient in this run
    std::vector<MessageReport> reports; // every message attempted, in order
    bool stopped = false;               // the observer stopped the run
    int recovered = 0; // accepted in an earlier run, moved to Sent only now (nothing sent)
    int unmoved = 0;   // settled, but still in the Outbox: moved at the next run, never sent again
    std::string journalError; // the journal could not be written: the run stopped there
    bool loginRefused = false; // the server refused the account: nothing was sent
    ServerReport server;       // the drafts and sent copies in the IMAP account
    ReceiveReport received;    // what came from the IMAP account's INBOX, and what came back
    std::vector<std::string> skipped; // files of the Outbox never read, each with why (a link, another account's)
    int Waiting() const; // reports that wait in the Outbox
    int Refused() const; // reports moved to ".Non inviati"
};

// Another run holds the store's lock.
using maildir::Busy;

// The settings do not say how to send: nothing was attempted.
struct SettingsError : mailclient::Error {
    using mailclient::Error::Error;
};

// Sends the Outbox in the order the messages entered it, by SMTP when smtp is
// set, else through the sendmail command, each message only to the recipients
// that do not have it yet. A message every recipient has, or was refused for
// good, leaves the Outbox: to .Sent/cur (flag S) when anyone got it, and to
// ".Non inviati" with the replies in its X-Posta-Rifiuto header when anyone
// was refused for good. With an IMAP account, first the drafts that waited
// for it (ServerCopies.h); each sent message's copy goes to its sent folder;
// then its INBOX is received (Receiving.h).
// The phases are OutboxRun's (OutboxRun.h). Throws Busy ("Invio già in corso")
// when another run holds the store's lock, SettingsError for a settings error
// (nothing attempted), maildir::JournalError or mailclient::Error when the
// store cannot be used.
SendReceiveResult SendAndReceive(const SendObserver& observer = {});

} // namespace localmail
