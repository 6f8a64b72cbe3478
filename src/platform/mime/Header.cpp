/*
 * Splits a stored message into header fields and body without GMime, and uses GMime to take the
 * addresses out of the recipient fields. SplitHeader keeps each field twice, as written and
 * unfolded, and notes the first fault but reads on to the end of the header, so its fields and
 * body are filled even then. Recipients works on the unfolded values, so it expects fields that
 * went through SplitHeader.
 */
#include "platform/mime/Header.h"

#include "platform/glib/Owners.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

namespace mime {
namespace {

// Goes down into groups by calling itself, so members land at the place where their group was
// written. Mailboxes with no address are passed over, and duplicates are kept.
void AddAddresses(InternetAddressList* list, std::vector<std::string>& into)
{
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            AddAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), into);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (addr && *addr)
                into.emplace_back(addr);
        }
    }
}

} // namespace

void InitGMime()
{
    // Threads that arrive together wait here until the first has finished the initialisation.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

SplitMessage SplitHeader(std::string_view stored)
{
    SplitMessage split;
    size_t at = 0;
    int number = 0;
    while (at < stored.size()) {
        size_t end = stored.find('\n', at);
        end = end == std::string_view::npos ? stored.size() : end + 1;
        const std::string_view line = stored.substr(at, end - at);
        ++number;
        // at stays on the blank line, so body begins with it. Without a blank line the loop runs
        // to the end and body is empty.
        if (line == "\n" || line == "\r\n") {
            break;
        }
        const std::string_view content = line.substr(0, line.size() - (line.ends_with("\r\n") ? 2 : line.ends_with("\n") ? 1 : 0));
        std::string why;
        if (content.find('\0') != std::string_view::npos)
            why = "contiene un carattere nullo";
        else if (content.find('\r') != std::string_view::npos)
            why = "contiene un ritorno a capo isolato";
        // A line that starts with a blank continues the field above. As the very first line it has
        // nothing to continue, so it is taken as a field, and its name then fails the test below.
        if ((line[0] == ' ' || line[0] == '\t') && !split.fields.empty()) {
            split.fields.back().text += line;
        } else {
            Field field;
            field.name = line.substr(0, line.find(':'));
            field.text = line;
            split.fields.push_back(field);
            // Without a colon the whole line becomes the name. "Subject : x" has a colon but is a
            // fault too, as its name ends in a space.
            if (why.empty() && line.find(':') == std::string_view::npos)
                why = "non è un campo (manca i due punti)";
            else if (why.empty() && (field.name.empty() || !std::all_of(field.name.begin(), field.name.end(), [](char c) {
                                         return c > ' ' && c < 127;
                                     })))
                why = "ha un nome di campo non valido";
        }
        if (!why.empty() && split.fault.empty()) {
            glib::GCharPtr shown(g_utf8_make_valid(content.data(), static_cast<gssize>(content.size())));
            std::string text = shown.get();
            // Going byte by byte is sound here: the bytes of a longer UTF-8 character are 0x80 or
            // above, so none is mistaken for a control character.
            for (char& c : text)
                if (static_cast<unsigned char>(c) < ' ')
                    c = '?';
            // Counted and cut in characters, not bytes, so the cut cannot fall inside one.
            if (g_utf8_strlen(text.c_str(), -1) > 60)
                text = glib::GCharPtr(g_utf8_substring(text.c_str(), 0, 60)).get() + std::string("…");
            split.fault = "la riga " + std::to_string(number) + " dell'intestazione " + why + " (\"" + text + "\")";
        }
        at = end;
    }
    split.body = stored.substr(at);
    for (Field& field : split.fields) {
        // The min is for a field without a colon: its name is already the whole line, and one past
        // it would make substr throw.
        const std::string_view value = std::string_view(field.text).substr(std::min(field.text.size(), field.name.size() + 1));
        std::string unfolded;
        for (char c : value)
            if (c != '\r' && c != '\n')
                unfolded += c;
        // Line ends go but the blank after them stays: " a\r\n b" becomes " a b", then "a b". The
        // result is copied as a C string, so it would end at a NUL, which is already a fault.
        field.value = g_strstrip(unfolded.data());
    }
    return split;
}

std::vector<std::string> Recipients(const std::vector<Field>& fields)
{
    InitGMime();
    std::vector<std::string> recipients;
    for (const Field& field : fields) {
        const std::string name = AsciiLower(field.name);
        if (name != "to" && name != "cc" && name != "bcc")
            continue;
        glib::GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, field.value.c_str()));
        if (list)
            AddAddresses(list.get(), recipients);
    }
    return recipients;
}

} // namespace mime
