/*
 * Builds a copy of a sent message addressed only to the given recipients. SendAgainCopy walks the
 * old header once: it filters To, Cc and Bcc through KeepWanted, gives the copy a new Message-ID
 * and carries the other fields over as they are. The placed set is shared by the whole walk, and
 * recipients still missing from it afterwards go into an added Bcc line.
 */
#include "platform/mime/SendAgain.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Header.h"
#include "platform/mime/MimeMessage.h"
#include "platform/mime/Outgoing.h"

#include <gmime/gmime.h>

#include <set>

namespace mime {
namespace {

// The mailboxes of list among wanted, groups opened, into kept; those taken go in placed.
void KeepWanted(InternetAddressList* list, const std::set<std::string>& wanted, std::set<std::string>& placed,
                InternetAddressList* kept)
{
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            KeepWanted(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), wanted, placed, kept);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            // The comparison is exact, case included. The insert comes last, so only a wanted
            // address is marked, and a repeat, even in a later field, is dropped.
            if (addr && wanted.count(addr) && placed.insert(addr).second)
                internet_address_list_add(kept, address);
        }
    }
}

std::string ListText(InternetAddressList* list)
{
    glib::GCharPtr text(internet_address_list_to_string(list, nullptr, TRUE));
    std::string line;
    // Only CR and LF go: the whitespace that began a folded line stays as the separator.
    for (const char* c = text.get(); *c; ++c)
        if (*c != '\r' && *c != '\n')
            line += *c;
    return line;
}

} // namespace

std::string SendAgainCopy(const std::string& sent, const std::vector<std::string>& recipients,
                          const std::string& words)
{
    InitGMime();
    const std::set<std::string> wanted(recipients.begin(), recipients.end());
    const SplitMessage split = SplitHeader(sent);
    // Added lines end as the first field does, so a CRLF header stays CRLF; without fields they
    // end in LF.
    const std::string lineEnd = !split.fields.empty() && split.fields.front().text.ends_with("\r\n") ? "\r\n" : "\n";
    const std::string oldId = MessageId(sent);
    const size_t at = oldId.rfind('@');
    const std::string id = NewMessageId(at == std::string::npos ? "localhost" : oldId.substr(at + 1));
    std::set<std::string> placed;
    std::string header = "Message-ID: <" + id + ">" + lineEnd;
    for (const Field& field : split.fields) {
        const std::string name = AsciiLower(field.name);
        // The new ID is already written, and RefusalHeader is set from words at the end, so the
        // old values must not be carried over.
        if (name == "message-id" || name == AsciiLower(RefusalHeader))
            continue;
        if (name != "to" && name != "cc" && name != "bcc") {
            header += field.text;
            continue;
        }
        glib::GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, field.value.c_str()));
        glib::GObjectPtr<InternetAddressList> kept(internet_address_list_new());
        if (list)
            KeepWanted(list.get(), wanted, placed, kept.get());
        // A field left with no wanted address is dropped whole.
        if (internet_address_list_length(kept.get()) > 0)
            header += field.name + ": " + ListText(kept.get()) + lineEnd;
    }
    glib::GObjectPtr<InternetAddressList> hidden(internet_address_list_new());
    for (const std::string& recipient : recipients) {
        if (placed.count(recipient))
            continue;
        glib::GObjectPtr<InternetAddress> mailbox(internet_address_mailbox_new(nullptr, recipient.c_str()));
        internet_address_list_add(hidden.get(), mailbox.get());
        // A recipient given twice is thus added once.
        placed.insert(recipient);
    }
    if (internet_address_list_length(hidden.get()) > 0)
        header += "Bcc: " + ListText(hidden.get()) + lineEnd;
    // Holds only when recipients is empty, since each one has been placed by now.
    if (placed.empty())
        throw mailclient::Error("nessun destinatario a cui inviare di nuovo il messaggio");
    return WithHeader(header + split.body, RefusalHeader, words);
}

} // namespace mime
