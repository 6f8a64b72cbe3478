#pragma once

#include <string>

namespace mime {

// The MIME type an attachment is given for its file name, as the desktop's
// MIME database (GIO) guesses it from the name; application/octet-stream when
// it does not know, and for a type that cannot travel as a base64 leaf part
// (message/..., multipart/...).
std::string ContentTypeFor(const std::string& fileName);

} // namespace mime
