#pragma once

#include "platform/glib/Owners.h"

#include <gmime/gmime.h>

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

} // namespace mime
