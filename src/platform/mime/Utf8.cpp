#include "platform/mime/Utf8.h"

#include "platform/glib/Owners.h"

namespace mime {

std::string ValidUtf8(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\0')
            clean += c;
    glib::GCharPtr valid(g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size())));
    return valid.get();
}

std::string OneLine(std::string_view text)
{
    const std::string valid = ValidUtf8(text);
    std::string line;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == '\r' || c == '\n' || c == '\t')
            line += ' ';
        else if (!g_unichar_iscntrl(c))
            line.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    const size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(' ') - first + 1);
}

std::string DisplayName(std::string_view text)
{
    const std::string valid = ValidUtf8(text);
    std::string name;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            name += ' ';
        else
            name.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    return name;
}

} // namespace mime
