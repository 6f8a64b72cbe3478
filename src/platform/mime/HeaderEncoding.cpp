/*
 * Writes header values in encoded forms that read back as the text they came from. A subject is
 * first left to GMime, read back as a reader would, and rewritten as quoted words when the two
 * differ. Both encoders here step through the text one UTF-8 character at a time so that no line
 * break cuts one, which means they need valid UTF-8, and they stop at a NUL.
 */
#include "platform/mime/HeaderEncoding.h"

#include "platform/glib/Owners.h"
#include "platform/mime/Utf8.h"

#include <gmime/gmime.h>

#include <vector>

namespace mime {
namespace {

// The value GMime reads back from a header as it would be written.
std::string ReadBack(GMimeHeader* header)
{
    // The raw value still has its folds and outer blanks, which have to go before it can be
    // compared with the subject. g_strstrip works in place, so unfolded still owns the buffer.
    glib::GCharPtr unfolded(g_mime_utils_header_unfold(g_mime_header_get_raw_value(header)));
    glib::GCharPtr decoded(g_mime_utils_header_decode_text(nullptr, g_strstrip(unfolded.get())));
    return decoded ? decoded.get() : "";
}

// RFC 2231 attribute characters beside letters, digits and "-._~", which
// g_uri_escape_string keeps anyway; the rest is percent-encoded.
constexpr const char* kAttributePunctuation = "!#$&+^`|";

} // namespace

std::string QuotedWords(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    // "Subject:" takes 8 columns, " =?UTF-8?Q?" 11, the payload up to 56 and "?=" 2, which makes
    // 77.
    const size_t longest = 56; // "Subject: " and the word within 78 columns
    std::string raw;
    std::string payload;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        std::string encoded;
        for (const char* byte = p; byte < g_utf8_next_char(p); ++byte) {
            const auto c = static_cast<unsigned char>(*byte);
            if (g_ascii_isalnum(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
                encoded += static_cast<char>(c);
            } else if (c == ' ') {
                // A space is written as '_', so a real '_' has to go through the branch below, as
                // "=5F".
                encoded += '_';
            } else {
                encoded += '=';
                encoded += hex[c >> 4];
                encoded += hex[c & 0xf];
            }
        }
        // A character moves to the next word whole: "€" is "=E2=82=AC", 9 bytes, and after a
        // payload of 48 it would make 57, so a new word starts. Readers drop the white space
        // between neighbouring encoded words, so the break adds no blank to the text.
        if (!payload.empty() && payload.size() + encoded.size() > longest) {
            raw += " =?UTF-8?Q?" + payload + "?=\n";
            payload.clear();
        }
        payload += encoded;
    }
    if (!payload.empty())
        raw += " =?UTF-8?Q?" + payload + "?=\n";
    return raw;
}

void SetSubject(GMimeMessage* message, const std::string& subject)
{
    const std::string line = OneLine(subject);
    g_mime_message_set_subject(message, line.c_str(), "UTF-8");
    // Looked up after the subject is set, so that there is a header to read back even when the
    // message had none.
    GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject");
    if (header && ReadBack(header) != line)
        g_mime_header_set_raw_value(header, QuotedWords(line).c_str());
}

std::string EncodedParameterHeader(const std::string& head, const std::string& attribute, const std::string& value)
{
    constexpr size_t lineLength = 76;
    std::vector<std::string> groups; // one encoded character each
    for (const char* p = value.c_str(); *p; p = g_utf8_next_char(p)) {
        const std::string character(p, static_cast<size_t>(g_utf8_next_char(p) - p));
        // The bytes of one character stay together as one group: "è" becomes "%C3%A8".
        glib::GCharPtr escaped(g_uri_escape_string(character.c_str(), kAttributePunctuation, FALSE));
        groups.emplace_back(escaped.get());
    }
    std::string whole = attribute + "*=UTF-8''";
    for (const std::string& group : groups)
        whole += group;
    if (head.size() + 2 + whole.size() <= lineLength)
        return head + "; " + whole + "\n";

    std::string raw = head;
    size_t next = 0;
    for (int index = 0; next < groups.size(); ++index) {
        // The character set is named in the first piece alone, and the numbers count up from 0.
        std::string line = "\t" + attribute + "*" + std::to_string(index) + "*=" + (index == 0 ? "UTF-8''" : "");
        // At least one character goes into each piece, so the loop always moves on. The 1 leaves
        // room for the ';' that may follow: for "filename" the first line starts with 20 bytes and
        // takes 54 more of plain letters, 74 in all.
        do
            line += groups[next++];
        while (next < groups.size() && line.size() + groups[next].size() + 1 < lineLength);
        raw += ";\n" + line;
    }
    return raw + "\n";
}

} // namespace mime
