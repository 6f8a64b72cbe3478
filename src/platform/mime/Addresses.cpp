/*
 * Turns typed text into mailboxes and mailboxes into GMime addresses. ParseMailboxList cuts the
 * text at its separators and hands each piece to ParseMailbox, which refuses what GMime would
 * silently drop, lets GMime parse the rest strictly, and then compares the result with what was
 * typed. The checks before the parse and the comparison after it belong together: each catches
 * input that the other may let through. AddMailbox goes the other way and does no checking of its
 * own.
 */
#include "platform/mime/Addresses.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/mime/Header.h"

#include <gmime/gmime.h>

#include <memory>

namespace mime {
namespace {

bool HasControlCharacter(const std::string& text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return true; // a NUL or a broken sequence: treat as unsafe as a control
    // Stepping by character relies on the validation above. That also refused a NUL inside the
    // text, so stopping at the terminator covers the whole of it.
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            return true;
    return false;
}

// What GMime's parser would skip or drop unseen: what follows an unquoted ','
// or ';' (the caller gave more than one address); a quote still open at the end
// (read as part of a display name, with the separators and addresses inside
// it); a second <address> or a stray closing bracket (the strict parser stops at
// the first <address> and drops what follows). Inside quotes nothing counts.
struct OutsideQuotes {
    // openQuote is also the scan's running state; only its value after the last character means a
    // quote left open.
    bool separator = false;
    bool openQuote = false;
    size_t opening = 0; // '<'
    size_t closing = 0; // '>'
};

OutsideQuotes ScanOutsideQuotes(const std::string& text)
{
    OutsideQuotes seen;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips the escaped character, so the inner quote in "a\"b" does not end the quoted part.
        // Outside quotes a backslash is an ordinary character.
        if (seen.openQuote && text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            seen.openQuote = !seen.openQuote;
        else if (!seen.openQuote && (text[i] == ',' || text[i] == ';'))
            seen.separator = true;
        else if (!seen.openQuote && text[i] == '<')
            ++seen.opening;
        else if (!seen.openQuote && text[i] == '>')
            ++seen.closing;
    }
    return seen;
}

// The bare address as written: inside the final <...>, or the whole text.
std::string WrittenAddress(const std::string& text)
{
    if (!text.empty() && text.back() == '>') {
        size_t open = text.rfind('<');
        if (open != std::string::npos) {
            std::string inner = text.substr(open + 1, text.size() - open - 2);
            size_t first = inner.find_first_not_of(' ');
            size_t last = inner.find_last_not_of(' ');
            return first == std::string::npos ? std::string() : inner.substr(first, last - first + 1);
        }
    }
    return text;
}

} // namespace

Mailbox ParseMailbox(const std::string& text)
{
    InitGMime();
    if (HasControlCharacter(text))
        throw mailclient::Error("L'indirizzo e-mail contiene un carattere di controllo.");
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        throw mailclient::Error("Indirizzo e-mail mancante.");
    // Some character is not a space, so the search from the end finds one too. Tabs and line ends
    // need no trimming: they were refused as control characters.
    const std::string trimmed = text.substr(first, text.find_last_not_of(' ') - first + 1);
    const std::string invalid = "Indirizzo e-mail non valido: " + mailclient::Quoted(trimmed);
    const OutsideQuotes seen = ScanOutsideQuotes(trimmed);
    if (seen.separator)
        throw mailclient::Error("Indicare un solo indirizzo e-mail: " + mailclient::Quoted(trimmed));
    if (seen.openQuote || seen.opening > 1 || seen.closing > 1)
        throw mailclient::Error(invalid);

    std::unique_ptr<GMimeParserOptions, decltype(&g_mime_parser_options_free)> options(
        g_mime_parser_options_new(), &g_mime_parser_options_free);
    g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_STRICT);
    glib::GObjectPtr<InternetAddressList> list(internet_address_list_parse(options.get(), trimmed.c_str()));
    if (!list || internet_address_list_length(list.get()) == 0)
        throw mailclient::Error(invalid);
    if (internet_address_list_length(list.get()) > 1)
        throw mailclient::Error("Indicare un solo indirizzo e-mail: " + mailclient::Quoted(trimmed));
    // Borrowed from list, which must outlive every use of address below.
    InternetAddress* address = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address))
        throw mailclient::Error(invalid);

    Mailbox mailbox;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    mailbox.address = addr ? addr : "";
    const size_t at = mailbox.address.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == mailbox.address.size()
        || mailbox.address != WrittenAddress(trimmed))
        throw mailclient::Error(invalid);
    if (const char* name = internet_address_get_name(address))
        mailbox.name = name;
    return mailbox;
}

std::vector<Mailbox> ParseMailboxList(const std::string& text)
{
    std::vector<Mailbox> mailboxes;
    std::string item;
    bool quoted = false;
    int angle = 0;
    auto take = [&] {
        if (item.find_first_not_of(' ') != std::string::npos)
            mailboxes.push_back(ParseMailbox(item));
        item.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both characters are copied at once so that an escaped quote does not flip quoted. The
        // backslash stays in the item because ParseMailbox scans it again.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            item += c;
            item += text[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '<')
            ++angle;
        else if (!quoted && c == '>')
            --angle;
        if (!quoted && angle <= 0 && (c == ',' || c == ';')) {
            take();
            continue;
        }
        item += c;
    }
    // The last item has no separator behind it; after a trailing comma it is blank and take skips
    // it.
    take();
    return mailboxes;
}

void AddMailbox(InternetAddressList* list, const Mailbox& mailbox)
{
    // A null name makes an address without a display name. The list takes its own reference, and
    // the one held here is dropped on return.
    glib::GObjectPtr<InternetAddress> address(
        internet_address_mailbox_new(mailbox.name.empty() ? nullptr : mailbox.name.c_str(), mailbox.address.c_str()));
    internet_address_list_add(list, address.get());
}

} // namespace mime
