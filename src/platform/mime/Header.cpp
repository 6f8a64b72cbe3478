#include "platform/mime/Header.h"

#include "platform/glib/Owners.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

namespace mime {
namespace {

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
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string Lower(const std::string& text)
{
    glib::GCharPtr lower(g_ascii_strdown(text.c_str(), static_cast<gssize>(text.size())));
    return lower.get();
}

SplitMessage SplitHeader(const std::string& stored)
{
    SplitMessage split;
    size_t at = 0;
    while (at < stored.size()) {
        size_t end = stored.find('\n', at);
        end = end == std::string::npos ? stored.size() : end + 1;
        const std::string line = stored.substr(at, end - at);
        if (line == "\n" || line == "\r\n") {
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !split.fields.empty()) {
            split.fields.back().text += line;
        } else {
            Field field;
            field.name = line.substr(0, line.find(':'));
            field.text = line;
            split.fields.push_back(field);
        }
        at = end;
    }
    split.body = stored.substr(at);
    for (Field& field : split.fields) {
        std::string value = field.text.substr(std::min(field.text.size(), field.name.size() + 1));
        std::string unfolded;
        for (char c : value)
            if (c != '\r' && c != '\n')
                unfolded += c;
        field.value = g_strstrip(unfolded.data());
    }
    return split;
}

std::vector<std::string> Recipients(const std::vector<Field>& fields)
{
    InitGMime();
    std::vector<std::string> recipients;
    for (const Field& field : fields) {
        const std::string name = Lower(field.name);
        if (name != "to" && name != "cc" && name != "bcc")
            continue;
        glib::GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, field.value.c_str()));
        if (list)
            AddAddresses(list.get(), recipients);
    }
    return recipients;
}

} // namespace mime
