#pragma once

#include <string>
#include <vector>

// Small text helpers for the messages the mail client's libraries write for the user.
namespace mailclient {

// "text", as a message names a file, a folder or a value.
inline std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The parts with separator between each two.
inline std::string Joined(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

} // namespace mailclient
