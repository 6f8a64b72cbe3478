#pragma once

#include <QString>

#include <string>

namespace posta {

// A folder's name as an IMAP server spells it (modified UTF-7, or UTF-8 from
// a server that speaks it), as the user reads it: "Bozze &AOg-" is "Bozze è".
// A part that is not valid modified UTF-7 is shown as it came.
QString ImapFolderName(const std::string& wire);

} // namespace posta
