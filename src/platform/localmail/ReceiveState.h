#pragma once

#include "platform/glib/UniqueFd.h"

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace localmail {

// What receiving from the IMAP account keeps in the store's root, in
// posta-ricevuti.state, one record a line, "kind TAB field...":
//   account   key  uidvalidity     the account's INBOX from here on (key: URL and user)
//   unseen    uid                  about to be fetched: its \Seen is to be cleared afterwards
//   restored                       every unseen above has its flag back
//   got       uid  size  msgid     the message is in the local Inbox (or was there already)
//   last      uid                  every message up to uid is handled
//   run       time                 a receive ended well at this time (seconds since 1970)
// Each group of records is written with one write and one flush, under the
// send lock, opened from the root without following a link. A line cut short
// by a crash has no newline and does not count.
class ReceiveState {
public:
    // Reads the file (absent: nothing received yet). Throws mailclient::Error.
    explicit ReceiveState(const std::string& root);
    ReceiveState(const ReceiveState&) = delete;
    ReceiveState& operator=(const ReceiveState&) = delete;

    const std::string& Account() const { return account_; }
    unsigned long Validity() const { return validity_; }
    unsigned long Last() const { return last_; }
    std::time_t LastRun() const { return lastRun_; }
    // UIDs fetched whose \Seen was not yet put back.
    const std::vector<unsigned long>& Unseen() const { return unseen_; }
    // The Message-IDs of the messages received with this size.
    std::vector<std::string> IdsOfSize(unsigned long long size) const;
    bool Holds(unsigned long long size, const std::string& messageId) const;

    struct Got {
        unsigned long uid = 0;
        unsigned long long size = 0;
        std::string messageId;
    };

    // Each writes its records and flushes them; throws mailclient::Error.
    void StartAccount(const std::string& key, unsigned long validity);
    void WillUnsee(const std::vector<unsigned long>& uids);
    // A batch done: what came, how far it went, whether the flags are back.
    void Finish(const std::vector<Got>& got, unsigned long last, bool restored);
    void Restored();
    void RecordRun(std::time_t when);

private:
    void Apply(const std::vector<std::string>& fields);
    void Write(const std::vector<std::vector<std::string>>& records);

    std::string path_;
    glib::UniqueFd fd_;
    std::string account_;
    unsigned long validity_ = 0;
    unsigned long last_ = 0;
    std::time_t lastRun_ = 0;
    std::vector<unsigned long> unseen_;
    std::multimap<unsigned long long, std::string> held_; // size to Message-ID
};

} // namespace localmail
