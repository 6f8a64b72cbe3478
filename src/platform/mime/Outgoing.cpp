/*
 * Turns the stored text of a message into what is submitted, and reads or adds single header
 * fields. It joins the original text of the fields instead of having GMime write the message anew,
 * so untouched fields and the body keep their exact bytes. ParseSender and SubmissionDate make the
 * two values Prepare may insert; Prepare keeps the stored line ends, and WithCrLf converts them as
 * a separate step.
 */
#include "platform/mime/Outgoing.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Header.h"

#include <gmime/gmime.h>

#include <algorithm>

namespace mime {
namespace {

// The first field decides for the whole message; without fields it is LF. Inserted lines thus
// match those around them.
std::string LineEnd(const SplitMessage& split)
{
    return !split.fields.empty() && split.fields.front().text.ends_with("\r\n") ? "\r\n" : "\n";
}

} // namespace

Sender ParseSender(const std::string& fromSetting)
{
    InitGMime();
    glib::GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, fromSetting.c_str()));
    // Exactly one plain mailbox is accepted: an empty setting, two addresses or a group is
    // refused.
    if (!list || internet_address_list_length(list.get()) != 1
        || !INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(list.get(), 0)))
        throw mailclient::Error("L'indirizzo \"from\" nelle impostazioni della posta non è un indirizzo valido: \""
                                + fromSetting + "\".");
    InternetAddressMailbox* mailbox = INTERNET_ADDRESS_MAILBOX(internet_address_list_get_address(list.get(), 0));
    const std::string address = internet_address_mailbox_get_addr(mailbox);
    // The search for '@' comes first, so front and back are never called on an empty string.
    if (address.find('@') == std::string::npos || address.front() == '@' || address.back() == '@')
        throw mailclient::Error("L'indirizzo \"from\" nelle impostazioni della posta non è un indirizzo valido: \""
                                + fromSetting + "\".");
    // TRUE encodes a name that is not ASCII. The folding breaks are then removed, since Prepare
    // writes the value as one line.
    glib::GCharPtr header(internet_address_list_to_string(list.get(), nullptr, TRUE));
    std::string value;
    for (const char* c = header.get(); *c; ++c)
        if (*c != '\n' && *c != '\r')
            value += *c;
    return {value, address};
}

std::string SubmissionDate()
{
    InitGMime();
    glib::GDateTimePtr now(g_date_time_new_now_local());
    glib::GCharPtr text(g_mime_utils_header_format_date(now.get()));
    return text.get();
}

Outgoing Prepare(const std::string& stored, const std::string& fromHeader, const std::string& date)
{
    InitGMime();
    Outgoing outgoing;
    const SplitMessage split = SplitHeader(stored);
    // Taken from all the fields before the loop drops Bcc, or those recipients would be lost.
    outgoing.recipients = Recipients(split.fields);
    // Only passed on: the bytes are still built, and the caller must look at fault before sending.
    outgoing.fault = split.fault;
    bool hasFrom = false, dated = false;
    std::string kept;
    for (const Field& field : split.fields) {
        const std::string name = AsciiLower(field.name);
        // The first Date is replaced where it stands and any further ones are dropped. With an
        // empty date they are all kept as stored.
        if (name == "date" && !date.empty()) {
            // the time it leaves, where the composition time stood
            if (!dated)
                kept += "Date: " + date + LineEnd(split);
            dated = true;
            continue;
        }
        if (name == "subject") {
            glib::GCharPtr decoded(g_mime_utils_header_decode_text(nullptr, field.value.c_str()));
            outgoing.subject = decoded ? decoded.get() : field.value;
        }
        if (name == "from")
            hasFrom = true;
        if (name == AsciiLower(RefusalHeader))
            continue;
        if (name != "bcc")
            kept += field.text;
    }
    // Both insertions go at the top, From after Date, so a message lacking both starts with From
    // and then Date.
    if (!dated && !date.empty())
        kept = "Date: " + date + LineEnd(split) + kept;
    if (!hasFrom && !fromHeader.empty()) {
        kept = "From: " + fromHeader + LineEnd(split) + kept;
        outgoing.addedFrom = fromHeader;
    }
    // No blank line is added between the two, so the one that ends the header has to come with
    // split.body.
    outgoing.bytes = kept + split.body;
    return outgoing;
}

std::string WithHeader(const std::string& stored, const std::string& name, const std::string& value)
{
    return HeaderLine(stored, name, value) + stored;
}

std::string HeaderLine(const std::string& stored, const std::string& name, const std::string& value)
{
    InitGMime();
    const SplitMessage split = SplitHeader(stored);
    // a reply of several lines becomes one line; CR LF is one break, not two
    std::string clean;
    // A break left in the value would end the field early. In "a\r\nb" the CR is skipped and the
    // LF becomes a blank, giving "a b".
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
            continue;
        clean += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
    glib::GCharPtr encoded(g_mime_utils_header_encode_text(nullptr, clean.c_str(), nullptr));
    std::string folded;
    // Long replies stay within the line length readers expect.
    const std::string field = name + ": " + encoded.get();
    glib::GCharPtr text(g_mime_utils_unstructured_header_fold(nullptr, nullptr, field.c_str()));
    for (const char* c = text.get(); *c; ++c)
        folded += *c == '\n' ? LineEnd(split) : std::string(1, *c);
    // Added only when missing: a second line end would make an empty line, which closes the
    // header.
    if (!folded.ends_with("\n"))
        folded += LineEnd(split);
    return folded;
}

bool HasHeader(const std::string& stored, const std::string& name)
{
    const SplitMessage split = SplitHeader(stored);
    return std::any_of(split.fields.begin(), split.fields.end(),
                       [&name](const Field& field) { return AsciiLower(field.name) == AsciiLower(name); });
}

std::string MessageId(const std::string& stored)
{
    for (const Field& field : SplitHeader(stored).fields) {
        if (AsciiLower(field.name) != "message-id")
            continue;
        std::string value = field.value;
        // The search for '>' starts at '<', so a stray one before it does no harm: "x> <id>" gives
        // "id".
        const size_t open = value.find('<'), close = value.find('>', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos)
            return value.substr(open + 1, close - open - 1);
        // Without a pair of brackets the trimmed value is used, and a blank one gives "".
        const size_t first = value.find_first_not_of(" \t"), last = value.find_last_not_of(" \t\r\n");
        return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return {};
}

std::string WithCrLf(const std::string& bytes)
{
    std::string wire;
    // Room for one added CR in every 32 bytes; more than that only costs a reallocation.
    wire.reserve(bytes.size() + bytes.size() / 32);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Looking back one byte keeps an existing CR LF from being doubled: "a\nb\r\n" becomes
        // "a\r\nb\r\n".
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            wire += '\r';
        wire += bytes[i];
    }
    return wire;
}

} // namespace mime
