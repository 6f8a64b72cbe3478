#pragma once

#include "platform/mime/MessageReader.h"

#include <optional>

// Inside the mime library: the list's reading of a message without GMime's
// full parse, and that full parse, which it must always agree with.
namespace mime {

// The header and the MIME structure found by scanning the file's bytes for
// the boundary lines; only headers go through GMime. Nothing when the file
// holds anything this reading does not know for sure (nested or attached
// messages, an irregular boundary or header line, an attachment that is not
// well-formed base64, ...): then only the full parse decides.
std::optional<MessageSummary> ReadMessageQuickly(int fd);

// GMime's whole parse of the message, every attachment counted as it streams by.
MessageSummary ReadMessageFully(int fd);

} // namespace mime
