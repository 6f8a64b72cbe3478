#include "platform/mime/ContentType.h"

#include "platform/glib/Owners.h"
#include "platform/mime/Ascii.h"

namespace mime {

std::string ContentTypeFor(const std::string& fileName)
{
    // By name only: a file's first bytes would make "x" with no extension text/plain.
    glib::GCharPtr guessed(g_content_type_guess(fileName.c_str(), nullptr, 0, nullptr));
    glib::GCharPtr type(guessed ? g_content_type_get_mime_type(guessed.get()) : nullptr);
    const std::string mimeType = type ? AsciiLower(type.get()) : std::string();
    // A message or a multipart must not be base64 encoded (RFC 2046): readers would parse it as one.
    if (mimeType.empty() || mimeType.find('/') == std::string::npos || mimeType.starts_with("message/")
        || mimeType.starts_with("multipart/"))
        return "application/octet-stream";
    return mimeType;
}

} // namespace mime
