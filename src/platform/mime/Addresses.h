#pragma once

#include <string>
#include <vector>

typedef struct _InternetAddressList InternetAddressList;

// The addresses a user types: one mailbox, or a list of them.
namespace mime {

struct Mailbox {
    std::string name;
    std::string address;
};

// Exactly one mailbox: spaces around it are trimmed; a control character, an
// empty text, a group, a list or an address without local part and domain
// throws mailclient::Error.
Mailbox ParseMailbox(const std::string& text);

// Mailboxes separated by commas (or semicolons) outside quotes and angle
// brackets, each as ParseMailbox reads it; blank items are skipped.
std::vector<Mailbox> ParseMailboxList(const std::string& text);

// Inside the mime library: the mailbox added at the end of GMime's list.
void AddMailbox(InternetAddressList* list, const Mailbox& mailbox);

} // namespace mime
