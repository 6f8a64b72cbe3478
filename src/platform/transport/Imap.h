#pragma once

#include "platform/transport/Account.h"
#include "platform/transport/Settings.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// imap-password-command; else, for the SMTP user, smtp-password-command; else
// the keyring entry. Throws mailclient::Error when there is none.
std::string ImapPassword(const Settings& settings);

// A message of the account's INBOX as receiving first sees it.
struct InboxMessage {
    unsigned long uid = 0;
    unsigned long long size = 0; // RFC822.SIZE: the bytes a fetch gives
    bool seen = false;           // the user's \Seen flag
};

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
    // copies appended before it under the same Message-ID.
    void ReplaceDraft(const std::string& messageId, const std::string& message);

    // Whether the drafts folder holds a message with this Message-ID.
    bool HasDraft(const std::string& messageId);

    // Removes every message with this Message-ID from the drafts folder.
    void RemoveDraft(const std::string& messageId);

    // Appends message to the sent folder flagged \Seen, unless a copy with
    // this Message-ID is there already.
    void FileSent(const std::string& messageId, const std::string& message);

    // Receiving from INBOX. Fetching a message sets \Seen on the server (libcurl
    // fetches by URL, BODY[]; its own FETCH BODY.PEEK loses data in Debian's
    // 7.88): Unsee puts the flag back.

    // INBOX's UIDVALIDITY.
    unsigned long InboxValidity();
    // The UIDs above after, ascending.
    std::vector<unsigned long> InboxAfter(unsigned long after);
    // The UIDs of the messages that arrived on that day or later (the server's dates).
    std::vector<unsigned long> InboxSince(int year, int month, int day);
    // Size and \Seen of each of these still there, by UID.
    std::vector<InboxMessage> InboxDetails(const std::vector<unsigned long>& uids);
    // Whether message uid carries this Message-ID (without angle brackets).
    bool InboxHas(unsigned long uid, const std::string& messageId);
    // Hands message uid to sink as the server gives it, byte for byte (its header
    // alone with headerOnly), while INBOX still has this UIDVALIDITY. Throws
    // mailclient::Error; sink may throw too.
    void FetchInbox(unsigned long validity, unsigned long uid, bool headerOnly,
                    const std::function<void(std::string_view)>& sink);
    // Clears \Seen on these messages.
    void Unsee(const std::vector<unsigned long>& uids);

    // Logs in and looks for the two folders; an Italian sentence of what it found.
    std::string Test();

private:
    class Session;
    std::unique_ptr<Session> session_;
};

} // namespace transport
