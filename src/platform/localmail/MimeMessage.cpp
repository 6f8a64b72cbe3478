/*
 * Turns typed text into one checked mailbox, and a filled-in message structure into finished MIME
 * text. An address first passes several textual checks, because GMime's parser can accept input
 * while dropping part of it; the parsed result is then compared with what was written. Rendering
 * cleans the subject, body and attachment names, builds a tree of GMime objects and writes it to
 * memory. Bad input that is detected surfaces as mailclient::Error with Italian text meant for the
 * user.
 */
#include "platform/localmail/MimeMessage.h"

#include "platform/localmail/GLibPtr.h"
#include "platform/mailclient/MailClient.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace localmail {
namespace {

// The functions below that call into GMime from outside this namespace run this first; call_once
// makes concurrent first callers wait until g_mime_init has finished.
void InitMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

bool HasControlCharacter(const std::string& text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return true; // a NUL or a broken sequence: treat as unsafe as a control
    // Validation has ruled out embedded NULs, so stopping at the terminator still covers the whole
    // string and each step lands on a whole character.
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            return true;
    return false;
}

// GMime's parser skips what follows a ';' or a stray character; an unquoted
// separator means the caller gave more than one address.
bool HasUnquotedSeparator(const std::string& text)
{
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ',' || c == ';'))
            return true;
    }
    return false;
}

// A quote still open at the end: GMime's strict parser reads it as part of a
// display name, so separators and addresses inside it would be dropped unseen.
bool HasOpenQuote(const std::string& text)
{
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            quoted = !quoted;
    }
    return quoted;
}

// GMime's strict parser stops at the first <address> and drops what follows,
// so a second one must not pass unseen.
size_t UnquotedCount(const std::string& text, char wanted)
{
    size_t count = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            quoted = !quoted;
        else if (!quoted && text[i] == wanted)
            ++count;
    }
    return count;
}

// The bare address as written: inside the final <...>, or the whole text.
std::string WrittenAddress(const std::string& text)
{
    // Looks at the very last character, so trailing spaces must already be trimmed, as
    // ParseMailbox does.
    if (!text.empty() && text.back() == '>') {
        size_t open = text.rfind('<');
        if (open != std::string::npos) {
            // The length leaves out both brackets: A <a@x> has 7 characters with '<' at 2, so 7 -
            // 2 - 2 = 3 characters remain, a@x.
            std::string inner = text.substr(open + 1, text.size() - open - 2);
            size_t first = inner.find_first_not_of(' ');
            size_t last = inner.find_last_not_of(' ');
            return first == std::string::npos ? std::string() : inner.substr(first, last - first + 1);
        }
    }
    return text;
}

// UTF-8 text without NULs and broken sequences, safe to declare as utf-8.
std::string ValidUtf8(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\0')
            clean += c;
    // Broken bytes are replaced with U+FFFD rather than removed, so damage stays visible in the
    // text; NULs were dropped above.
    GCharPtr valid(g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size())));
    return valid.get();
}

// A subject is one line: breaks and tabs become spaces, other controls go.
std::string OneLine(const std::string& text)
{
    std::string valid = ValidUtf8(text);
    std::string line;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        // Each break character gives its own space, so a CR LF pair becomes two. A raw break left
        // here would split the header line.
        if (c == '\r' || c == '\n' || c == '\t')
            line += ' ';
        else if (!g_unichar_iscntrl(c))
            line.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    return line;
}

// CR LF and lone CR become LF, the line end of a Maildir file.
std::string UnixLines(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size());
    // Looks one character ahead so that a CR LF pair yields a single LF: "a\r\nb\rc" becomes
    // "a\nb\nc".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            lines += text[i];
        }
    }
    return lines;
}

GObjectPtr<GMimeDataWrapper> Content(const std::string& bytes)
{
    // GMime copies the buffer into the stream, so callers may pass a temporary string. DEFAULT
    // marks the bytes as not yet encoded; the transfer encoding is chosen later on the part.
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    return GObjectPtr<GMimeDataWrapper>(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// Name parameters in UTF-8, whatever smaller charset GMime would pick.
void Utf8Parameter(GMimeParamList* list, const char* name)
{
    if (!list)
        return;
    if (GMimeParam* param = g_mime_param_list_get_parameter(list, name))
        g_mime_param_set_charset(param, "UTF-8");
}

void AddMailbox(InternetAddressList* list, const Mailbox& mailbox)
{
    // An empty name is passed as null so that the address is written bare, without an empty
    // display name.
    GObjectPtr<InternetAddress> address(
        internet_address_mailbox_new(mailbox.name.empty() ? nullptr : mailbox.name.c_str(), mailbox.address.c_str()));
    internet_address_list_add(list, address.get());
}

} // namespace

Mailbox ParseMailbox(const std::string& text)
{
    InitMime();
    if (HasControlCharacter(text))
        throw mailclient::Error("L'indirizzo e-mail contiene un carattere di controllo.");
    // Only spaces need trimming, since tabs and line breaks were refused above as control
    // characters. Text made of spaces alone is reported as missing, not as invalid.
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        throw mailclient::Error("Indirizzo e-mail mancante.");
    const std::string trimmed = text.substr(first, text.find_last_not_of(' ') - first + 1);
    const std::string invalid = "Indirizzo e-mail non valido: " + Quoted(trimmed);
    if (HasUnquotedSeparator(trimmed))
        throw mailclient::Error("Indicare un solo indirizzo e-mail: " + Quoted(trimmed));
    if (HasOpenQuote(trimmed) || UnquotedCount(trimmed, '<') > 1)
        throw mailclient::Error(invalid);

    std::unique_ptr<GMimeParserOptions, decltype(&g_mime_parser_options_free)> options(
        g_mime_parser_options_new(), &g_mime_parser_options_free);
    g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_STRICT);
    GObjectPtr<InternetAddressList> list(internet_address_list_parse(options.get(), trimmed.c_str()));
    if (!list || internet_address_list_length(list.get()) == 0)
        throw mailclient::Error(invalid);
    if (internet_address_list_length(list.get()) > 1)
        throw mailclient::Error("Indicare un solo indirizzo e-mail: " + Quoted(trimmed));
    InternetAddress* address = internet_address_list_get_address(list.get(), 0);
    // A group has a name and members but no address of its own, and the cast below needs a real
    // mailbox.
    if (!INTERNET_ADDRESS_IS_MAILBOX(address))
        throw mailclient::Error(invalid);

    Mailbox mailbox;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    mailbox.address = addr ? addr : "";
    // An '@' at position 0 means no local part, and one at the end, as in anna@, means no domain.
    // The comparison with the written address refuses input that GMime accepted only by skipping
    // or changing something.
    const size_t at = mailbox.address.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == mailbox.address.size()
        || mailbox.address != WrittenAddress(trimmed))
        throw mailclient::Error(invalid);
    if (const char* name = internet_address_get_name(address))
        mailbox.name = name;
    return mailbox;
}

std::string NewMessageId(const std::string& domain)
{
    InitMime();
    GCharPtr id(g_mime_utils_generate_message_id(domain.c_str()));
    return id.get();
}

std::string RenderMessage(const MessageContent& content)
{
    InitMime();
    // TRUE makes GMime arrange the standard headers in its usual order, whatever order they are
    // set in below.
    GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* top = GMIME_OBJECT(message.get());

    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    // The message holds its own reference to the date, so this one has to be released here.
    g_date_time_unref(now);
    g_mime_message_set_message_id(message.get(), content.messageId.c_str());
    if (content.from)
        AddMailbox(g_mime_message_get_from(message.get()), *content.from);
    for (const Mailbox& to : content.to)
        AddMailbox(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), to);
    g_mime_message_set_subject(message.get(), OneLine(content.subject).c_str(), "UTF-8");
    // Any importance other than olImportanceHigh and 0 leaves both headers out.
    if (content.importance == mailclient::olImportanceHigh) {
        g_mime_object_set_header(top, "Importance", "high", nullptr);
        g_mime_object_set_header(top, "X-Priority", "1", nullptr);
    } else if (content.importance == 0) {
        g_mime_object_set_header(top, "Importance", "low", nullptr);
        g_mime_object_set_header(top, "X-Priority", "5", nullptr);
    }

    GObjectPtr<GMimePart> body(g_mime_part_new_with_type("text", "plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(body.get()), "charset", "utf-8");
    // Cleaning comes before the text is wrapped, so that the bytes really match the utf-8 charset
    // declared above.
    g_mime_part_set_content(body.get(), Content(UnixLines(ValidUtf8(content.body))).get());
    // Has to follow setting the content, because GMime scans it to choose. The 7BIT constraint
    // means accented text gets an encoding such as quoted-printable instead of leaving as raw
    // 8-bit bytes.
    g_mime_part_set_content_encoding(body.get(),
                                     g_mime_part_get_best_content_encoding(body.get(), GMIME_ENCODING_CONSTRAINT_7BIT));

    // Without attachments the text part is the message body itself; a multipart/mixed wrapper
    // appears only when there is something to put beside it.
    if (content.attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));
    } else {
        GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
        for (const MessageAttachment& attachment : content.attachments) {
            GObjectPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, attachment.contentType.c_str()));
            GObjectPtr<GMimePart> part(g_mime_part_new_with_type(g_mime_content_type_get_media_type(type.get()),
                                                                 g_mime_content_type_get_media_subtype(type.get())));
            // GMime stores the name twice, as "name" on the content type and as "filename" on the
            // disposition, which is why both parameters get their charset set below.
            g_mime_part_set_filename(part.get(), ValidUtf8(attachment.fileName).c_str());
            Utf8Parameter(g_mime_content_type_get_parameters(g_mime_object_get_content_type(GMIME_OBJECT(part.get()))),
                          "name");
            if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part.get())))
                Utf8Parameter(g_mime_content_disposition_get_parameters(disposition), "filename");
            // bytes is dereferenced unchecked, so each attachment must carry a non-null pointer.
            // Unlike the body, the content keeps its line ends and goes out byte for byte as
            // base64.
            g_mime_part_set_content(part.get(), Content(*attachment.bytes).get());
            g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
        }
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(top, nullptr, out.get()) < 0)
        throw mailclient::Error("Impossibile comporre il messaggio.");
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // The array belongs to the stream, so its content is copied out before the stream is released.
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string ContentTypeFor(const std::string& fileName)
{
    static const std::map<std::string, std::string> types = {
        {"pdf", "application/pdf"},
        {"p7m", "application/pkcs7-mime"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"xml", "application/xml"},
        {"rtf", "application/rtf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"zip", "application/zip"},
        {"7z", "application/x-7z-compressed"},
        {"rar", "application/vnd.rar"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
    };
    // Only what follows the last dot counts: fattura.pdf.P7M gives "p7m" and so
    // application/pkcs7-mime. A name whose only dot comes first, such as .profile, has no
    // extension, and a trailing dot gives an empty one that the table lacks; both end as
    // application/octet-stream.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "application/octet-stream";
    std::string extension = fileName.substr(dot + 1);
    // The unsigned char parameter matters because std::tolower is undefined for negative values,
    // which non-ASCII bytes can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto found = types.find(extension);
    return found == types.end() ? "application/octet-stream" : found->second;
}

} // namespace localmail
