#pragma once

#include "platform/transport/Account.h"
#include "platform/transport/Settings.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The user's own IMAP account, through libcurl: its drafts folder and its sent
// folder, so that the user's other mail clients show what Posta holds.
// Messages are known there by their Message-ID (without angle brackets).
namespace transport {

// Checks the IMAP settings (URL, STARTTLS off only to loopback, CA file, a
// user); throws mailclient::Error saying what to set.
void CheckImapSettings(const Settings& settings);

// The keyring entry that holds the IMAP password: the SMTP account's entry
// when both log in as the same user, else one of its own.
KeyringEntry ImapKeyringEntry(const Settings& settings);

// Where a copy is in a folder of the server: the folder's UIDVALIDITY and the copy's UID.
struct ServerUid {
    unsigned long validity = 0;
    unsigned long uid = 0;
};

// The copies to remove once a draft was appended: those before the new one,
// and only when the server's APPENDUID names one of the copies that a SEARCH
// by Message-ID found. Without UIDPLUS (no APPENDUID) the new copy is the
// highest found, as UIDs only grow.
std::vector<unsigned long> OlderCopies(std::optional<unsigned long> appended, bool uidplus,
                                       const std::vector<unsigned long>& found);

// What the drafts folder shows of a draft.
enum class DraftState {
    There,   // a copy with its Message-ID, or the one at its UID, is there
    Gone,    // its UID is known and absent, UIDVALIDITY unchanged, and no copy has its Message-ID
    Unknown, // not found, and nothing shows it was there: it may be, unseen
};

// imap-password-command; else, for the SMTP user, smtp-password-command; else
// the keyring entry. Throws mailclient::Error when there is none.
std::string ImapPassword(const Settings& settings);

// One session with the account, opened on first need and kept while the
// object lives. Once the server could not be reached (or refused the login,
// or its certificate), every later call fails at once with the same reason.
// Every failure throws mailclient::Error with an Italian reason.
class ImapAccount {
public:
    ImapAccount(const Settings& settings, const std::string& password);
    ~ImapAccount();
    ImapAccount(const ImapAccount&) = delete;
    ImapAccount& operator=(const ImapAccount&) = delete;

    // Appends message to the drafts folder flagged \Draft, then removes the
    // copies appended before it under the same Message-ID (OlderCopies).
    // Returns where the new copy is when APPENDUID and the SEARCH agree on it.
    // With file, the message is message followed by that open file's bytes, read in pieces (not owned).
    std::optional<ServerUid> ReplaceDraft(const std::string& messageId, const std::string& message, int file = -1);

    // Whether the drafts folder holds a message with this Message-ID.
    bool HasDraft(const std::string& messageId);

    // The draft with this Message-ID, once appended at `at` when known.
    DraftState FindDraft(const std::string& messageId, const std::optional<ServerUid>& at);

    // Removes every message with this Message-ID from the drafts folder.
    void RemoveDraft(const std::string& messageId);

    // Appends message to the sent folder flagged \Seen, unless a copy with
    // this Message-ID is there already.
    void FileSent(const std::string& messageId, const std::string& message);
    // The same for the message in the open file, read in pieces as it goes (not owned).
    void FileSent(const std::string& messageId, int file);

    // The INBOX's UIDVALIDITY (0 when the server does not say) and, in order,
    // the UIDs above after; when after is 0, those of the messages that arrived
    // since the day `since` (IMAP's "2-Jan-2027").
    std::pair<unsigned long, std::vector<unsigned long>> InboxUids(unsigned long after, const std::string& since);

    // Whether an INBOX message has the flag \Seen; size, when given, gets its RFC822.SIZE.
    bool InboxSeen(unsigned long uid, unsigned long long* size = nullptr);

    // An INBOX message as the server holds it (its header alone with
    // headerOnly). libcurl's fetch sets its \Seen (its own BODY.PEEK loses
    // data in Debian's 7.88): Unseen takes it off again.
    std::string FetchInbox(unsigned long uid, bool headerOnly = false);
    void Unseen(unsigned long uid);
    // By UID, of these still there: whether each has \Seen, and its RFC822.SIZE.
    std::map<unsigned long, std::pair<bool, unsigned long long>> InboxDetails(const std::vector<unsigned long>& uids);
    // Takes \Seen off these messages.
    void Unseen(const std::vector<unsigned long>& uids);

    // Logs in and looks for the two folders; an Italian sentence of what it found,
    // each folder named as shown gives it (as the server spells it when empty).
    std::string Test(const std::function<std::string(const std::string& name)>& shown = {});

private:
    class Session;
    std::unique_ptr<Session> session_;
};

} // namespace transport
