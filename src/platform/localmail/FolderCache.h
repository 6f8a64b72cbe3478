#pragma once

#include "platform/mailclient/MailClient.h"

#include <string>
#include <system_error>

// What this process knows of each store: the folders it has made, so that a
// send makes each once rather than once per message, and the stores whose
// leftover temporary files were already cleared. Shared by every item and
// thread of the process.
namespace localmail {

// The first client on a store clears what dead writers left in its tmp folders.
void OpenStore(const std::string& root);

// Makes the folder ("" the root) unless this process made it before.
void EnsureFolder(const std::string& root, const std::string& folder);

// Makes the folder when it is not there now, even if made before: a rename
// into it is left to the committer, which cannot make it again.
void FolderThere(const std::string& root, const std::string& folder);

// Forgets that the folder was made: the next EnsureFolder makes it again.
void ForgetFolder(const std::string& root, const std::string& folder);

// Runs action on the folder, made when needed; when it fails because the
// folder has gone since it was made, makes it again and tries once more.
template <typename Action>
void InFolder(const std::string& root, const std::string& folder, const Action& action)
{
    EnsureFolder(root, folder);
    try {
        action();
    } catch (const mailclient::Error& error) {
        if (error.code() != std::errc::no_such_file_or_directory && error.code() != std::errc::not_a_directory)
            throw;
        ForgetFolder(root, folder);
        EnsureFolder(root, folder);
        action();
    }
}

} // namespace localmail
