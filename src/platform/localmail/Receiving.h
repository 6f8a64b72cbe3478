#pragma once

#include "platform/localmail/SendAndReceive.h"
#include "platform/localmail/ServerCopies.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Journal.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace maildir {
class Commit;
}

namespace localmail {


// Receives the IMAP account's INBOX into the store's Inbox ("Posta in
// arrivo"), each message once, by (UIDVALIDITY, UID): the journal keeps
//   imap-inbox   INBOX         uidvalidity  uid   the last message received
//   imap-unseen  INBOX-unseen  uidvalidity  uid   an unread message being fetched: libcurl's
//                                                 fetch marks it read, and this run or the next unmarks it
// A first run, or one after the server changed its UIDVALIDITY, takes the
// last ricevi-giorni days only, and skips the messages already held (the same
// Message-ID and size). The server's flags stay as they were.
// The header of a stand-in, the message in the Inbox for one larger than
// ricevi-massimo: "<uidvalidity> <uid> <size>" of the whole message on the server.
inline constexpr const char* StandInHeader = "X-Posta-Da-Scaricare";

// Whether the message at path is a stand-in that DownloadWhole can fetch.
bool IsStandIn(const std::string& path);

// "Scarica": the whole message for the stand-in at path, fetched from the
// account and put in its place under the same name (the same flags), the
// server's \Seen left as it was. Takes the send lock (throws maildir::Busy);
// throws mailclient::Error saying why it cannot.
void DownloadWhole(const std::string& path);

class Receiving {
public:
    Receiving(const std::string& root, maildir::Journal& journal, ServerCopies& account);

    // Into report: fromServer, the unique names fetched, serverFailure when the
    // server failed, stopped when before(index, total), asked before each
    // message, said no. Throws maildir::JournalError.
    void Receive(const std::function<bool(int, int)>& before, ReceiveReport& report);

    // The journal's keys whose records compaction keeps.
    std::set<std::string> Kept() const;
    // Of these only the last record counts: the rest go at compaction.
    static std::set<std::string> LastOnly();

private:
    // key: the Message-ID and size of a message fetched.
    bool Held(const std::pair<std::string, size_t>& key);
    // A message handed to the committer, in place once commit is waited for.
    struct Placing {
        std::shared_ptr<maildir::Commit> commit;
        std::string unique;
        unsigned long uid = 0;
        bool standIn = false;
    };
    bool Keep(const std::string& bytes, bool seen, bool standIn, unsigned long uid, std::vector<Placing>& placing);
    // What one receiving knows while it goes through the INBOX.
    struct Pass {
        transport::ImapAccount* account;
        unsigned long now;                // the INBOX's UIDVALIDITY
        std::set<unsigned long> unread;   // unread when a killed run fetched them
        unsigned long long largest;       // bytes: a larger message comes with its header only
        int maxMb;
        const std::function<bool(int, int)>& before;
        size_t total;
    };
    // False when the receiving stops there (a failure, "Annulla").
    bool ReceiveBatch(const Pass& pass, const std::vector<unsigned long>& batch, size_t at);
    bool FetchOne(const Pass& pass, unsigned long uid, bool seen, unsigned long long size, std::vector<Placing>& placing);

    // Runs work; a failure (mailclient::Error) stops the receiving, kept in words. False then.
    template <typename Work>
    bool Try(const Work& work)
    {
        try {
            work();
            return true;
        } catch (const mailclient::Error& error) {
            report_->serverFailure = error.what();
            return false;
        }
    }

    std::string root_;
    maildir::Journal& journal_;
    ServerCopies& account_;
    std::optional<std::multimap<size_t, std::string>> bySize_; // the Inbox's files by size, listed once
    std::set<std::pair<std::string, size_t>> fetchedIds_;       // this run's own, by Message-ID and size
    ReceiveReport* report_ = nullptr; // of the run in progress
    bool unseenOwed_ = false;         // a message's \Seen could not be taken off: its record stays
};

} // namespace localmail
