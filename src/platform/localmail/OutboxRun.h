#pragma once

#include "platform/localmail/Filing.h"
#include "platform/localmail/Receiving.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/localmail/SendingSetup.h"
#include "platform/localmail/ServerCopies.h"
#include "platform/maildir/Journal.h"
#include "platform/maildir/Ownership.h"
#include "platform/maildir/SendLock.h"
#include "platform/mime/Outgoing.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace localmail {

// One send and receive over the store, holding its lock, phase by phase:
//   the drafts        the IMAP account's drafts that waited; one sent elsewhere leaves the Outbox
//   what a crash left a message everyone already has leaves the Outbox and never goes out again
//   the queue         each message to the recipients still owed it, the answers on record first
//   the copies        each sent message's copy in the IMAP account's sent folder
//   the INBOX         what arrived in the IMAP account since the last run, each message once (Receiving.h)
//   what came back    the Inbox's new messages read, the reports matched to what was sent (WhatCameBack.h)
//   the journal       only the records that keep somebody from getting a message twice
// A journal that cannot be written stops the run where it is: the messages
// not yet attempted are told as such and nothing more goes out.
class OutboxRun {
public:
    // Takes the store's lock (throws Busy) and reads the journal (throws maildir::JournalError).
    explicit OutboxRun(const SendObserver& observer);
    ~OutboxRun();

    SendReceiveResult Run();

private:
    // Why the messages after this one are not attempted.
    struct Stop {
        Cause cause;
        std::string detail;
    };

    // A message of the queue while it is read, sent and settled.
    struct Message {
        std::string path, unique;
        maildir::OwnMessage stored; // open, its header read: the rest goes from the file
        mime::Outgoing outgoing; // as it goes out: From and Date set at its first submission
        bool delivered = false;  // someone has it already: the others get the same bytes
        std::string date;        // its Date: the first submission's once anyone has it
        MessageReport report;
        bool asked = false;    // the transport was asked: its answers are in report
        bool recorded = false; // and the journal holds them
        bool settled = false; // done with its files
    };

    void MirrorTheDrafts();
    void SettleWhatACrashLeft();
    void SendTheQueue();
    void FileTheCopies();
    void ReceiveTheInbox();
    void MatchWhatCameBack();
    void CompactTheJournal();
    void StopForTheJournal(const maildir::JournalError& error);

    std::optional<Message> Read(const std::string& path, std::string& why) const;
    bool Announce(const Message& message);
    void Send(Message& message);
    void Settle(Message& message);
    void Tell(MessageReport& report);
    void LeaveTheOutbox(const std::string& path, const std::string& unique, const std::string& sentHead,
                        const maildir::OwnMessage& stored, const std::vector<RecipientReport>& each);

    SendObserver observer_;
    std::string root_, outbox_;
    maildir::Lock lock_;
    maildir::Journal journal_;
    Filing sentFolder_, unsentFolder_;
    ServerCopies copies_;
    Receiving receiving_;
    SendingSetup sending_; // read when the first message is sent
    std::vector<std::string> queue_;
    size_t next_ = 0;
    std::optional<Message> inFlight_;
    std::optional<Stop> stop_;
    std::chrono::steady_clock::time_point lastStart_ = std::chrono::steady_clock::time_point::min();
    SendReceiveResult result_;
};

} // namespace localmail
