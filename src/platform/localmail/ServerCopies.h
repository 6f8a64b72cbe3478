#pragma once

#include "platform/maildir/Journal.h"
#include "platform/maildir/Ownership.h"
#include "platform/transport/Imap.h"
#include "platform/transport/Settings.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The copies in the user's own IMAP account (the imap setting): each saved
// draft in its drafts folder, each sent message in its sent folder. The server
// is never in the way: what cannot be done now waits for the next send and
// receive.
//
// A saved draft's standing is a file of its own in the store's root,
// posta-bozze-imap/<unique>, "append TAB message-id" (to be appended),
// "on-server TAB message-id [TAB uidvalidity TAB uid]" (there, at that UID
// when the server said so for sure) or "remove TAB message-id" (deleted here,
// its server copy to go): Save runs in any program, without the send lock,
// and a file a draft never shares with another cannot lose an update. The sent
// copies are in the send journal, under the lock:
//   imap-sent   unique  message-id    the copy is owed to the sent folder
//   imap-filed  unique                it is there, the server's draft removed
namespace localmail {

// After Save wrote the draft (message, its bytes) with these settings: when
// they name an IMAP account, hands it to a thread that, once placed() says
// the store holds it (false: it does not, and nothing is appended), appends
// it to the server's drafts, replacing the copy saved before; the Save does
// not wait for the server. Never throws: when the server cannot be reached
// (or was not, a moment ago) the draft waits for the next run.
void MirrorDraft(const transport::Settings& settings, const std::string& root, const std::string& unique,
                 const std::string& messageId, const std::string& message, std::function<bool()> placed);

// After Posta's draft editor saved the draft at path (in .Drafts of root):
// its copy on the server is replaced as MirrorDraft does. Never throws.
void MirrorSavedDraft(const std::string& root, const std::string& path);

// Before the draft at path is deleted (moved out of .Drafts): once it has
// left, its copies on the server go, on the drafts' thread or at the next
// run. Never throws.
void ForgetDraft(const std::string& root, const std::string& path);

// The record kinds above.
inline constexpr const char* ImapSentRecord = "imap-sent";
inline constexpr const char* ImapFiledRecord = "imap-filed";

struct ServerReport {
    int filed = 0;   // sent copies appended now
    int drafts = 0;  // waiting drafts appended now
    int waiting = 0; // drafts and sent copies still waiting for the server
    std::string reason; // why they wait
    std::string details; // the library's own words of that, for the details only
    std::vector<std::string> handledElsewhere; // subjects: gone from the server's drafts, not sent from here
};

// One send run's work with the account; inert when imap is not set.
class ServerCopies {
public:
    ServerCopies(const std::string& root, maildir::Journal& journal);
    ~ServerCopies();

    // Before the Outbox is read: appends the drafts that waited; a draft in the
    // Outbox or Bozze that the server's drafts no longer hold (the user sent or
    // deleted it with another client) goes to ".Non inviati" with the reason,
    // and is not sent.
    void BeforeSending();

    // A message that went out and now is in Sent, header its header (or the
    // whole message): its copy is owed to the server's sent folder, on record
    // before it is attempted, so that it is filed once even when this run
    // dies. Throws maildir::JournalError.
    void Owe(const std::string& unique, const std::string& header);

    // Files the sent copies owed, this run's and those an earlier run could
    // not file, and removes their drafts from the server. Throws
    // maildir::JournalError.
    void FileOwed();

    // An Outbox message whose draft the server no longer shows, with nothing
    // to show it was sent elsewhere: it waits, neither sent nor moved.
    bool Holds(const std::string& unique) const { return held_.count(unique) > 0; }

    // The messages whose journal records must stay.
    std::set<std::string> Kept() const { return kept_; }

    const ServerReport& Report() const { return report_; }

    // The run's one session with the account; nullptr when it is not set, or
    // cannot be used in this run (Down() says why).
    transport::ImapAccount* Account();
    const std::string& Down() const { return down_; }
    // The settings read for the run; nullptr when they name no IMAP account (or cannot be read).
    const transport::Settings* Settings() const { return settings_ ? &*settings_ : nullptr; }

private:
    bool File(const std::string& messageId, int file);
    // details: the library's own words, when the failure is a transport::ServerError.
    void Failed(const std::string& reason, const std::string& details = "");
    void Forget(const std::string& standingPath, const std::string& messageId);
    void Mirror(const std::string& unique, const std::string& state, const std::string& messageId,
                const std::optional<transport::ServerUid>& at, const std::string& local, bool inOutbox,
                const std::string& standingPath);
    void SentElsewhere(const std::string& unique, const std::string& local, const std::string& standingPath,
                       const maildir::OwnMessage& draft);

    std::string root_;
    maildir::Journal& journal_;
    std::optional<transport::Settings> settings_; // none: imap is not set

    std::unique_ptr<transport::ImapAccount> account_;
    std::string down_; // why the account cannot be used in this run
    std::set<std::string> kept_;
    std::set<std::string> held_;
    ServerReport report_;
};

} // namespace localmail
