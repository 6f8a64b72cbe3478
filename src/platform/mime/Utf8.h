#pragma once

#include <string>
#include <string_view>

// Inside the mime library: text that is safe to declare as UTF-8.
namespace mime {

// The text without NULs, each broken sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// A header line's text: ValidUtf8, with \r, \n and \t as spaces, other
// controls left out, and no spaces around it.
std::string OneLine(std::string_view text);

// A file name shown in a message: ValidUtf8, with every control character
// a space, so that a name cannot end a part's header early.
std::string DisplayName(std::string_view text);

} // namespace mime
