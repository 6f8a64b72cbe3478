#pragma once

#include "platform/glib/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What the sender reads must be the user's own: a folder another account may
// write into, or a message file another account owns, would let that account
// send mail with the user's login.
namespace maildir {

// Every folder the sender reads — the root, each folder below it, and their
// cur, new and tmp — belongs to this process's user and may be written by
// nobody else; none below the root is a link. Throws mailclient::Error (code
// EPERM) naming the first folder that is not so and the command that mends
// it: nothing may be sent then. Folders not made yet pass.
void CheckSenderFolders(const std::string& root);

// Opens a message to be sent, as OpenFile does (StoreFiles.h), and checks that
// it belongs to this user; another account's message throws mailclient::Error
// (code EPERM) saying it is not sent.
glib::UniqueFd OpenOwnMessage(const std::string& path);

// The same, read whole; false when it cannot be read or is not the user's,
// with the words in why (left as it was for a file taken away meanwhile).
bool ReadOwnMessage(const std::string& path, std::string& bytes, std::string* why = nullptr);

// A message to be sent, open, with only its header read: whatever its size,
// the rest is read from the descriptor as it goes out.
struct OwnMessage {
    glib::UniqueFd fd;
    std::string head;           // the header, up to the blank line that ends it (all of it when there is none)
    std::int64_t bodyFrom = 0;  // where the rest begins in the file: the blank line
    bool whole = true;          // false: the header goes on past MaxHeader, head holds its start
};

// A header longer than this is not read on: no mail server takes one as long.
inline constexpr size_t MaxHeader = size_t(1) << 20;

// Opens the message as OpenOwnMessage does and reads its header; false when
// it cannot be read or is not the user's, as ReadOwnMessage says.
bool ReadOwnHeader(const std::string& path, OwnMessage& message, std::string* why = nullptr);

} // namespace maildir
