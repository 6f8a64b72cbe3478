#pragma once

#include "platform/glib/Owners.h"

#include <gmime/gmime.h>

#include <string>
#include <vector>

// Inside the mime library: a message file parsed, and its parts as the reader
// numbers them, so that the editor of a draft finds the same ones.
namespace mime {

// Parsed from the file, whose parts stay in the file until they are read.
glib::GObjectPtr<GMimeMessage> ParseFile(const std::string& path);

struct PartWalk {
    std::vector<GMimeObject*> attachments;
    std::vector<GMimeObject*> parents; // of each attachment; null for the message's own part
    GMimeObject* plain = nullptr;
    GMimeObject* plainParent = nullptr;
    GMimeObject* html = nullptr;
};

PartWalk WalkParts(GMimeMessage* message);

} // namespace mime
