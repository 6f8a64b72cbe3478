#pragma once

#include "platform/localmail/Receiving.h"
#include "platform/localmail/ServerCopies.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Journal.h"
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
    std::vector<RecipientReport> each; // every recipient, in order
    std::string unrecorded;    // the server answered, but the journal could not keep it: why
    std::string unmoved;       // settled, but it could not leave the Outbox: why
    bool sendAgain = false;    // with unmoved: the journal failed, so the next run sends it again
};

struct SendObserver {
    // Before each message: false stops the run there (that message is not attempted).
    std::function<bool(int index, int total, const std::string& recipients)> before;
    std::function<void(const MessageReport&)> after;
    // While receiving, after each message: done of total.
    std::function<void(int done, int total)> receiving;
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
    ReceiveReport received;    // what came from the IMAP account's INBOX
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
// then what arrived in its INBOX comes into the Inbox (Receiving.h).
// The phases are OutboxRun's (OutboxRun.h). Throws Busy ("Invio già in corso")
// when another run holds the store's lock, SettingsError for a settings error
// (nothing attempted), maildir::JournalError or mailclient::Error when the
// store cannot be used.
SendReceiveResult SendAndReceive(const SendObserver& observer = {});

} // namespace localmail
