#pragma once

#include "platform/mailclient/MailClient.h"

#include <map>
#include <string>

// The bookkeeping of send and receive in the store's root: a lock held for a
// whole run, and the journal of the messages the server accepted (so that one
// whose move to Sent failed is moved later, never submitted again).
namespace maildir {

// Another run holds the store's lock.
struct Busy : mailclient::Error {
    using mailclient::Error::Error;
};

// Holds the store's send lock while it lives; throws Busy when another run holds it.
class Lock {
public:
    explicit Lock(const std::string& root);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_ = -1;
};

class Journal {
public:
    explicit Journal(const std::string& root);

    // Accepted messages by unique name, with the From header added at submission ("" when none).
    const std::map<std::string, std::string>& Accepted() const { return accepted_; }

    // Appends and flushes to disk; throws mailclient::Error.
    void Record(const std::string& unique, const std::string& addedFrom);

    // Keeps only these entries (rewritten atomically); removes the file when none remain.
    void Keep(const std::map<std::string, std::string>& entries);

private:
    std::string path_;
    std::map<std::string, std::string> accepted_;
};

// Flushes a directory's entries (a rename into it) to disk.
void SyncDirectory(const std::string& path);

} // namespace maildir
