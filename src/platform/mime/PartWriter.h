#pragma once

#include "platform/glib/Owners.h"
#include "platform/mime/MimeMessage.h"

#include <gmime/gmime.h>

#include <string>

// Inside the mime library: the parts of a message that we write, shared by
// composing and by the editing of drafts.
namespace mime {

// The text as a text/plain part in UTF-8, LF lines, 7-bit clean.
glib::GObjectPtr<GMimePart> NewTextPart(const std::string& text);

// The empty text that takes the place of a message's only part when it is removed.
glib::GObjectPtr<GMimePart> EmptyTextPart();

// The attachment as a base64 part named by its file name (RFC 2231 when it is
// not ASCII), its bytes read from the file each time the part is written.
glib::GObjectPtr<GMimePart> NewFilePart(const MessageAttachment& attachment);

// Writes the object to fd; throws mailclient::Error holding only the reason.
void WriteObject(GMimeObject* object, GMimeFormatOptions* options, int fd);

} // namespace mime
