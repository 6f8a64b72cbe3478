#pragma once

#include "platform/mime/Ascii.h"

#include <string>
#include <string_view>
#include <vector>

// Inside the mime library: GMime's one initialisation and a message's header
// read field by field.
namespace mime {

// Initialises GMime once for the process; every entry point that uses GMime calls it first.
void InitGMime();

struct Field {
    std::string name;  // as written
    std::string text;  // the whole field, line ends included
    std::string value; // unfolded, without the name and colon
};

struct SplitMessage {
    std::vector<Field> fields;
    std::string body;  // from the blank line on
    std::string fault; // why a line of the header is not one field ("" when every one is), Italian
};

// The header field by field. A line that cannot be read as one field (a NUL,
// a bare CR, no colon, a name with a space or a control character) is a
// fault: readers could disagree on what it says.
SplitMessage SplitHeader(std::string_view stored);

// The addresses a message goes to: every mailbox of its To, Cc and Bcc fields,
// groups opened, in the order written. The preview and the sender both ask here.
std::vector<std::string> Recipients(const std::vector<Field>& fields);

} // namespace mime
