#pragma once

#include "platform/glib/UniqueFd.h"
#include "platform/mailclient/MailClient.h"

#include <string>

// The lock in the store's root that one send and receive run holds from start
// to end, so that two runs never send the same Outbox.
namespace maildir {

// Another run holds the store's lock.
struct Busy : mailclient::Error {
    using mailclient::Error::Error;
};

// Holds the store's send lock while it lives; throws Busy when another run
// holds it, mailclient::Error when the lock file cannot be opened (a link there
// is never followed).
class Lock {
public:
    explicit Lock(const std::string& root);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    glib::UniqueFd fd_;
};

} // namespace maildir
