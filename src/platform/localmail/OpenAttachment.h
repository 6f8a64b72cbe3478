#pragma once

#include "platform/mime/MimeMessage.h"

#include <memory>
#include <string>

namespace localmail {

// The file, kept open so that the message carries it even when it is renamed
// or removed after Add; a folder, a missing or unreadable file fails
// (mailclient::Error). Each attachment keeps its file open until its item
// goes, so the open-file limit is raised to what the system allows when it is reached.
std::shared_ptr<const mime::AttachmentFile> OpenAttachment(const std::string& source);

} // namespace localmail
