#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What Posta's list and preview show of one message file, read with GMime.
// No Qt here: GLib and Qt are kept apart at this boundary; text is UTF-8.
namespace mime {

struct AttachmentInfo {
    std::string fileName;    // as the message names it; may be empty or unsafe as a path
    std::string contentType;
    std::int64_t size = 0;   // decoded bytes
};

struct MessageSummary {
    bool parsed = false;
    std::string from;
    std::string to;          // To, as a reader would write them
    std::string cc;
    std::string bcc;
    bool hasRecipients = false; // To, Cc or Bcc names a mailbox, as the sender reads them (Recipients)
    // The addresses it goes to, as the sender reads them (Recipients), field by field.
    std::vector<std::string> toAddresses;
    std::vector<std::string> ccAddresses;
    std::vector<std::string> bccAddresses;
    std::string subject;
    std::string refusal;     // why the server refused it, as the engine recorded it in "Non inviati"
    bool pec = false;        // sent through PEC: it carries X-TipoRicevuta
    std::int64_t date = 0;   // seconds since the epoch; 0 when the message has no usable Date
    std::vector<AttachmentInfo> attachments;
};

// The functions below read the message file open at fd from its start,
// whatever fd's offset; fd stays open and is the caller's. The caller opens
// it as the store's files are opened (never through a link).

// Reads the header and the MIME structure of the message; no part is decoded
// into memory (an attachment's size is counted as it streams by). parsed is
// false when it cannot be read, is no message, or fd is negative.
MessageSummary ReadMessage(int fd);

struct MessageText {
    std::string text;  // the first text part, decoded to UTF-8, at most the limit asked for
    bool html = false; // only an HTML text was found
    bool cut = false;  // the text goes on past the limit
};

// The text of the message, read no further than maxBytes of it.
MessageText ReadText(int fd, std::size_t maxBytes);

// Writes the decoded bytes of attachment number index (as in
// MessageSummary::attachments) of the message at messageFd to fd as they are
// decoded; throws mailclient::Error, naming the message by path, when the
// message or that attachment cannot be read or written.
void WriteAttachment(int messageFd, const std::string& path, std::size_t index, int fd);

} // namespace mime
