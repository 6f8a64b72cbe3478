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
    std::string to;          // To and Cc, as a reader would write them
    bool hasRecipients = false; // To, Cc or Bcc names a mailbox, as the sender reads them (Recipients)
    std::string subject;
    std::string refusal;     // why the server refused it, as the engine recorded it in "Non inviati"
    std::int64_t date = 0;   // seconds since the epoch; 0 when the message has no usable Date
    std::string body;        // the first text part, decoded to UTF-8
    bool bodyIsHtml = false; // only an HTML body was found
    std::vector<AttachmentInfo> attachments;
};

// Reads the message file; parsed is false when it cannot be read or is no message.
MessageSummary ReadMessage(const std::string& path);

// The decoded bytes of attachment number index (as in MessageSummary::attachments);
// throws mailclient::Error when the message or that attachment cannot be read.
std::string AttachmentBytes(const std::string& path, std::size_t index);

} // namespace mime
