/*
 * Copies messages into one maildir folder without duplicates across runs: Put delivers only what
 * Holds cannot find by unique name.
 */
#include "platform/localmail/Filing.h"

#include "platform/maildir/Maildir.h"
#include "platform/maildir/StoreFiles.h"

namespace localmail {

Filing::Filing(const std::string& root, const char* folder)
    : root_(root), folder_(folder), path_(maildir::FolderPath(root, folder))
{
}

void Filing::Put(const std::string& unique, const std::string& flags, const std::string& head, int file, std::int64_t from)
{
    if (!Holds(unique)) {
        if (!ensured_) {
            maildir::Ensure(root_, folder_);
            ensured_ = true;
        }
        maildir::Deliver(path_, "cur", unique + ":2," + flags, head, file, from);
        // Recorded only once Deliver returns, so a throw leaves the message to be tried again.
        held_->insert(unique);
    }
    // Synced even when nothing was delivered: a killed run may have left the copy's directory
    // entry unflushed.
    maildir::SyncDirectory(path_ + "/cur");
}

bool Filing::Holds(const std::string& unique)
{
    if (!held_) {
        held_.emplace();
        for (const char* sub : {"cur", "new"})
            for (const std::string& message : maildir::Messages(path_, sub))
                held_->insert(maildir::UniquePart(maildir::FileName(message)));
    }
    return held_->count(unique) > 0;
}

} // namespace localmail
