#pragma once

#include <string>
#include <string_view>

// ASCII case folding, as mail protocols compare names (header fields, IMAP
// words): the same in every locale, and bytes above 127 stay as they are.
namespace mime {

constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A NUL inside stays: "To\0" is not "to".
inline std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

constexpr bool AsciiEqualFold(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

constexpr bool AsciiStartsWithFold(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && AsciiEqualFold(text.substr(0, prefix.size()), prefix);
}

} // namespace mime
