#pragma once

#include "platform/mime/MimeMessage.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Drafts read for their editor and written again with the user's changes.
namespace mime {

// A draft as its editor shows it: addresses as a reader writes them, the
// subject and the text decoded.
struct DraftText {
    std::string to;
    std::string cc;
    std::string subject;
    std::string text;
    bool htmlOnly = false; // the text is HTML: it is shown, and kept unless replaced
};

// The draft open at fd, read from its start whatever fd's offset. Throws
// mailclient::Error when it cannot be read.
DraftText ReadDraft(int fd);

// What the user changed in a draft; what is not set stays as it was.
struct DraftChanges {
    std::optional<std::vector<Mailbox>> to;
    std::optional<std::vector<Mailbox>> cc;
    std::optional<std::string> subject;
    std::optional<std::string> text;
    std::vector<std::size_t> removed; // attachments by their number in MessageSummary::attachments
    std::vector<MessageAttachment> added;
};

// Writes the draft open at draftFd with the changes into fd. Every header
// field and part the changes do not touch is written as it was, byte for
// byte: the Message-ID and the Date stay. draftFd must stay open and
// unchanged until this returns. fd is read back (it must be open for reading
// too): a header the sender would refuse, a line that is not one field, or a
// lost Message-ID throws. Throws mailclient::Error.
void WriteEditedDraft(int draftFd, const DraftChanges& changes, int fd);

} // namespace mime
