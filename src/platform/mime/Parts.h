#pragma once

#include "platform/glib/Owners.h"
#include "platform/mime/MessageReader.h"

#include <gmime/gmime.h>

#include <cstdint>
#include <string>
#include <vector>

// Inside the mime library: a message file parsed, and its parts as the reader
// numbers them, so that the editor of a draft finds the same ones.
namespace mime {

// Parsed from the file open at fd (from its start), whose parts stay in the
// file until they are read: fd must stay open while the message is used.
// Null when fd is negative or holds no message.
glib::GObjectPtr<GMimeMessage> ParseFd(int fd);

struct PartWalk {
    std::vector<GMimeObject*> attachments;
    std::vector<GMimeObject*> parents; // of each attachment; null for the message's own part
    GMimeObject* plain = nullptr;
    GMimeObject* plainParent = nullptr;
    GMimeObject* html = nullptr;
};

PartWalk WalkParts(GMimeMessage* message);

// A part the reader lists as an attachment: an attached message, or a leaf
// part with an attachment disposition or a file name.
bool IsAttachment(GMimeObject* object);

// The part's type and subtype in lower case.
std::string MimeType(GMimeObject* object);

// What the list shows of the message's header, into summary (parsed set).
void ReadHeader(GMimeMessage* message, MessageSummary& summary);

// The attachment's name and type; its size is left to the caller.
AttachmentInfo DescribeAttachment(GMimeObject* object);

} // namespace mime
