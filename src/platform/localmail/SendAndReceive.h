#pragma once

#include "platform/localmail/ServerCopies.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Journal.h"
#include "platform/transport/Transport.h"

#include <functional>
#include <string>
#include <vector>

namespace localmail {

using transport::Outcome;

// What became of a message for one recipient in this run.
struct RecipientReport {
    std::string address;
    Outcome outcome = Outcome::Sent;
    std::string reason;   // as transport::RecipientResult has it
    bool earlier = false; // sent in an earlier run, not again now
    bool ownReply = false; // the server's reply names this recipient alone
};

struct MessageReport {
    int index = 0, total = 0;  // 1-based position in this run
    std::string file;          // Outbox file name
    std::string recipients;    // the To/Cc/Bcc addresses, ", "-joined
    std::string subject;       // decoded, UTF-8
    // Waiting while any recipient is owed the message; else Refused when any was refused for good; else Sent.
    Outcome outcome = Outcome::Sent;
    std::string reason;        // Italian, each recipient's outcome when they differ; with the server's own words
    std::vector<RecipientReport> each; // every recipient, in order
    std::string note;          // what became of the files when that went wrong, "" otherwise
};

// The outcome of a message in words, as the result line shows it: "inviato",
// "in attesa: …", "non inviato: …", or one part per outcome when the
// recipients' differ ("inviato a a@x; in attesa: il server ha rifiutato b@x: 451 …").
std::string OutcomeWords(const MessageReport& report);

struct SendObserver {
    // Before each message: false stops the run there (that message is not attempted).
    std::function<bool(int index, int total, const std::string& recipients)> before;
    std::function<void(const MessageReport&)> after;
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
// was refused for good. With an IMAP account, first the drafts and sent
// copies that waited for it (ServerCopies.h); each sent message's copy goes to
// its sent folder. Throws Busy ("Invio già in corso") when another run
// holds the store's lock, SettingsError for a settings error (nothing
// attempted), maildir::JournalError or mailclient::Error when the store cannot be used.
SendReceiveResult SendAndReceive(const SendObserver& observer = {});

} // namespace localmail
