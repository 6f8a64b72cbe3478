#include "platform/mime/MimeMessage.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/mime/Ascii.h"
#include "platform/mime/Header.h"
#include "platform/mime/Outgoing.h"
#include "platform/mime/Parts.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace mime {

AttachmentFile::~AttachmentFile()
{
    ::close(fd_);
}

namespace {

bool HasControlCharacter(const std::string& text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return true; // a NUL or a broken sequence: treat as unsafe as a control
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
    bool separator = false;
    bool openQuote = false;
    size_t opening = 0; // '<'
    size_t closing = 0; // '>'
};

OutsideQuotes ScanOutsideQuotes(const std::string& text)
{
    OutsideQuotes seen;
    for (size_t i = 0; i < text.size(); ++i) {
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

// UTF-8 text without NULs and broken sequences, safe to declare as utf-8.
std::string ValidUtf8(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\0')
            clean += c;
    glib::GCharPtr valid(g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size())));
    return valid.get();
}

// A subject is one line: breaks and tabs become spaces, other controls go, and
// spaces around it are no part of it.
std::string OneLine(const std::string& text)
{
    std::string valid = ValidUtf8(text);
    std::string line;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c == '\r' || c == '\n' || c == '\t')
            line += ' ';
        else if (!g_unichar_iscntrl(c))
            line.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    const size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// The value GMime reads back from a header as it would be written.
std::string ReadBack(GMimeHeader* header)
{
    glib::GCharPtr unfolded(g_mime_utils_header_unfold(g_mime_header_get_raw_value(header)));
    glib::GCharPtr decoded(g_mime_utils_header_decode_text(nullptr, g_strstrip(unfolded.get())));
    return decoded ? decoded.get() : "";
}

// Text as RFC 2047 "Q" encoded words in UTF-8, each of whole characters and on
// a line of its own, ready as a header's raw value. Q words, unlike base64
// ones, still read right where a reader joins the payloads of neighbours.
std::string QuotedWords(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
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
                encoded += '_';
            } else {
                encoded += '=';
                encoded += hex[c >> 4];
                encoded += hex[c & 0xf];
            }
        }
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

// GMime's encoding of a subject does not always read back as written: a word
// holding "=?" stays as it is (a reader may decode it, and the folding breaks
// it with an added blank), and its reader joins the payloads of neighbouring
// base64 words, so what follows a padded one is lost. Such a subject goes as
// Q words of our own.
void SetSubject(GMimeMessage* message, const std::string& subject)
{
    const std::string line = OneLine(subject);
    g_mime_message_set_subject(message, line.c_str(), "UTF-8");
    GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), "Subject");
    if (header && ReadBack(header) != line)
        g_mime_header_set_raw_value(header, QuotedWords(line).c_str());
}

// CR LF and lone CR become LF, the line end of a Maildir file.
std::string UnixLines(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size());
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

glib::GObjectPtr<GMimeDataWrapper> Content(const std::string& bytes)
{
    glib::GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    return glib::GObjectPtr<GMimeDataWrapper>(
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

// A file name shown in the message is one line too: every control character
// becomes a space, so a name cannot end the part's headers early.
std::string DisplayName(const std::string& text)
{
    std::string valid = ValidUtf8(text);
    std::string name;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            name += ' ';
        else
            name.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    return name;
}

bool WriteAll(GMimeStream* stream, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = g_mime_stream_write(stream, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

ssize_t ReadAt(int fd, char* buffer, size_t size, off_t offset)
{
    for (;;) {
        ssize_t got = ::pread(fd, buffer, size, offset);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Whether the file's bytes are valid UTF-8, read in pieces; a character cut
// by a piece's end is carried into the next.
bool IsUtf8File(int fd)
{
    constexpr size_t piece = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[piece + 4]);
    size_t carried = 0;
    off_t offset = 0;
    for (;;) {
        ssize_t got = ReadAt(fd, buffer.get() + carried, piece, offset);
        if (got < 0)
            return false; // the write that follows reports the error
        if (got == 0)
            return carried == 0;
        offset += got;
        const size_t length = carried + static_cast<size_t>(got);
        const gchar* end = nullptr;
        if (g_utf8_validate_len(buffer.get(), length, &end)) {
            carried = 0;
            continue;
        }
        const size_t rest = length - static_cast<size_t>(end - buffer.get());
        if (rest >= 4)
            return false;
        std::memmove(buffer.get(), end, rest);
        carried = rest;
    }
}

// RFC 2231 attribute characters, the rest is percent-encoded.
bool IsAttributeChar(unsigned char c)
{
    return g_ascii_isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

// The raw value of a Content-Type or Content-Disposition header whose UTF-8
// parameter needs RFC 2231 encoding. GMime splits a long value at fixed byte
// counts and can cut a character in two, which readers that decode each piece
// reject; here every piece ends between characters.
std::string EncodedParameterHeader(const std::string& head, const std::string& attribute, const std::string& value)
{
    constexpr size_t lineLength = 76;
    std::vector<std::string> groups; // one encoded character each
    for (const char* p = value.c_str(); *p; p = g_utf8_next_char(p)) {
        std::string group;
        for (const char* b = p; b < g_utf8_next_char(p); ++b) {
            const auto c = static_cast<unsigned char>(*b);
            if (IsAttributeChar(c)) {
                group += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                group += hex;
            }
        }
        groups.push_back(std::move(group));
    }
    std::string whole = attribute + "*=UTF-8''";
    for (const std::string& group : groups)
        whole += group;
    if (head.size() + 2 + whole.size() <= lineLength)
        return head + "; " + whole + "\n";

    std::string raw = head;
    size_t next = 0;
    for (int index = 0; next < groups.size(); ++index) {
        std::string line = "\t" + attribute + "*" + std::to_string(index) + "*=" + (index == 0 ? "UTF-8''" : "");
        do
            line += groups[next++];
        while (next < groups.size() && line.size() + groups[next].size() + 1 < lineLength);
        raw += ";\n" + line;
    }
    return raw + "\n";
}

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void SetRawHeader(GMimeObject* object, const char* name, const std::string& raw)
{
    if (GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name))
        g_mime_header_set_raw_value(header, raw.c_str());
}

// A leaf part whose content is a file, written in large pieces and base64
// encoded with GMime's encoder. GMime's own part writer sends every encoded
// byte through a line-end filter as well (dos2unix for LF output, unix2dos
// for CRLF), since it cannot know the line ends of content it did not encode;
// its base64 encoder already writes LF lines, so for LF output that filter
// only costs time. Any other output format takes GMime's own path.
struct FilePart {
    GMimePart parent;
    int fd;
};
struct FilePartClass {
    GMimePartClass parentClass;
};

GType FilePartType();
gpointer filePartParent = nullptr;

ssize_t WriteFilePart(GMimeObject* object, GMimeFormatOptions* options, gboolean contentOnly, GMimeStream* stream)
{
    GMimePart* part = GMIME_PART(object);
    if (g_mime_format_options_get_newline_format(options) != GMIME_NEWLINE_FORMAT_UNIX
        || g_mime_part_get_content_encoding(part) != GMIME_CONTENT_ENCODING_BASE64)
        return GMIME_OBJECT_CLASS(filePartParent)->write_to_stream(object, options, contentOnly, stream);

    ssize_t total = 0;
    if (!contentOnly) {
        const ssize_t headers = g_mime_header_list_write_to_stream(object->headers, options, stream);
        if (headers < 0 || !WriteAll(stream, "\n", 1))
            return -1;
        total += headers + 1;
    }
    constexpr size_t piece = 256 * 1024;
    GMimeEncoding state;
    g_mime_encoding_init_encode(&state, GMIME_CONTENT_ENCODING_BASE64);
    // Kept for the next message: fresh buffers of this size cost page faults each time.
    static thread_local std::unique_ptr<char[]> in(new char[piece]);
    static thread_local std::unique_ptr<char[]> out(new char[g_mime_encoding_outlen(&state, piece)]);
    const int fd = reinterpret_cast<FilePart*>(object)->fd;
    char last = '\0';
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ReadAt(fd, in.get(), piece, offset);
        if (got < 0)
            return -1;
        const size_t encoded = got == 0 ? g_mime_encoding_flush(&state, in.get(), 0, out.get())
                                        : g_mime_encoding_step(&state, in.get(), static_cast<size_t>(got), out.get());
        if (!WriteAll(stream, out.get(), encoded))
            return -1;
        total += static_cast<ssize_t>(encoded);
        if (encoded > 0)
            last = out[encoded - 1];
        if (got == 0)
            break;
        offset += got;
    }
    // as GMime's writer does for parts inside a multipart
    if (object->ensure_newline && last != '\n') {
        if (!WriteAll(stream, "\n", 1))
            return -1;
        ++total;
    }
    return total;
}

void FilePartClassInit(gpointer klass, gpointer)
{
    filePartParent = g_type_class_peek_parent(klass);
    GMIME_OBJECT_CLASS(klass)->write_to_stream = WriteFilePart;
}

GType FilePartType()
{
    static const GType type = g_type_register_static_simple(
        GMIME_TYPE_PART, "LocalMailFilePart", sizeof(FilePartClass), FilePartClassInit, sizeof(FilePart), nullptr,
        GTypeFlags(0));
    return type;
}

glib::GObjectPtr<GMimePart> NewFilePart(const MessageAttachment& attachment)
{
    glib::GObjectPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, attachment.contentType.c_str()));
    glib::GObjectPtr<GMimePart> part(GMIME_PART(g_object_new(FilePartType(), nullptr)));
    reinterpret_cast<FilePart*>(part.get())->fd = attachment.file->Fd();
    GMimeObject* object = GMIME_OBJECT(part.get());
    glib::GObjectPtr<GMimeContentType> partType(g_mime_content_type_new(g_mime_content_type_get_media_type(type.get()),
                                                                  g_mime_content_type_get_media_subtype(type.get())));
    g_mime_object_set_content_type(object, partType.get());

    const bool text = g_mime_content_type_is_type(partType.get(), "text", "*");
    if (text)
        g_mime_object_set_content_type_parameter(object, "charset",
                                                 IsUtf8File(attachment.file->Fd()) ? "utf-8" : "windows-1252");
    const std::string name = DisplayName(attachment.fileName);
    g_mime_part_set_filename(part.get(), name.c_str());
    Utf8Parameter(g_mime_content_type_get_parameters(g_mime_object_get_content_type(object)), "name");
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object))
        Utf8Parameter(g_mime_content_disposition_get_parameters(disposition), "filename");

    // A wrapper on the file as well, for GMime's own writer when it is the one that runs.
    glib::GObjectPtr<GMimeStream> stream(g_mime_stream_fs_new_with_bounds(attachment.file->Fd(), 0, -1));
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(stream.get()), FALSE);
    glib::GObjectPtr<GMimeDataWrapper> content(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), content.get());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);

    if (!IsAscii(name)) {
        std::string head = std::string(" ") + g_mime_content_type_get_media_type(partType.get()) + "/"
            + g_mime_content_type_get_media_subtype(partType.get());
        if (text)
            head += std::string("; charset=") + g_mime_object_get_content_type_parameter(object, "charset");
        SetRawHeader(object, "Content-Type", EncodedParameterHeader(head, "name", name));
        SetRawHeader(object, "Content-Disposition", EncodedParameterHeader(" attachment", "filename", name));
    }
    return part;
}

void AddMailbox(InternetAddressList* list, const Mailbox& mailbox)
{
    glib::GObjectPtr<InternetAddress> address(
        internet_address_mailbox_new(mailbox.name.empty() ? nullptr : mailbox.name.c_str(), mailbox.address.c_str()));
    internet_address_list_add(list, address.get());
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
    take();
    return mailboxes;
}

std::string NewMessageId(const std::string& domain)
{
    InitGMime();
    glib::GCharPtr id(g_mime_utils_generate_message_id(domain.c_str()));
    return id.get();
}

void WriteMessage(const MessageContent& content, int fd)
{
    InitGMime();
    glib::GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* top = GMIME_OBJECT(message.get());

    glib::GDateTimePtr now(g_date_time_new_now_local());
    g_mime_message_set_date(message.get(), now.get());
    g_mime_message_set_message_id(message.get(), content.messageId.c_str());
    if (content.from)
        AddMailbox(g_mime_message_get_from(message.get()), *content.from);
    for (const Mailbox& to : content.to)
        AddMailbox(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), to);
    SetSubject(message.get(), content.subject);
    if (content.importance == mailclient::olImportanceHigh) {
        g_mime_object_set_header(top, "Importance", "high", nullptr);
        g_mime_object_set_header(top, "X-Priority", "1", nullptr);
    } else if (content.importance == 0) {
        g_mime_object_set_header(top, "Importance", "low", nullptr);
        g_mime_object_set_header(top, "X-Priority", "5", nullptr);
    }

    glib::GObjectPtr<GMimePart> body(g_mime_part_new_with_type("text", "plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(body.get()), "charset", "utf-8");
    g_mime_part_set_content(body.get(), Content(UnixLines(ValidUtf8(content.body))).get());
    g_mime_part_set_content_encoding(body.get(),
                                     g_mime_part_get_best_content_encoding(body.get(), GMIME_ENCODING_CONSTRAINT_7BIT));

    if (content.attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));
    } else {
        glib::GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
        for (const MessageAttachment& attachment : content.attachments)
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(NewFilePart(attachment).get()));
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)> options(
        g_mime_format_options_new(), &g_mime_format_options_free);
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_UNIX);
    // A pipe stream writes and never seeks; GMime flushes its output after
    // each part, and a file stream's flush would be an fsync each time.
    glib::GObjectPtr<GMimeStream> out(g_mime_stream_pipe_new(fd));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(out.get()), FALSE);
    errno = 0;
    if (g_mime_object_write_to_stream(top, options.get(), out.get()) < 0 || g_mime_stream_flush(out.get()) != 0) {
        const int error = errno;
        throw mailclient::Error(error ? g_strerror(error) : "errore sconosciuto", std::error_code(error, std::generic_category()));
    }
}

namespace {

// The start of the file at fd up to the end of its header (or 16 MiB of it),
// read from the beginning whatever the fd's offset.
std::string HeaderOf(int fd)
{
    std::string head;
    char buffer[16 * 1024];
    while (head.size() < 16 * 1024 * 1024) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(head.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw glib::SystemError("Impossibile rileggere la bozza scritta", errno);
        if (got == 0)
            break;
        const size_t from = head.size() < 2 ? 0 : head.size() - 2;
        head.append(buffer, static_cast<size_t>(got));
        if (head.find("\n\n", from) != std::string::npos || head.find("\n\r\n", from) != std::string::npos
            || head.starts_with("\n") || head.starts_with("\r\n"))
            break;
    }
    return head;
}

} // namespace

DraftText ReadDraft(const std::string& path)
{
    glib::GObjectPtr<GMimeMessage> message = ParseFile(path);
    if (!message)
        throw mailclient::Error("Il messaggio non si legge.");
    auto addresses = [&](GMimeAddressType type) {
        InternetAddressList* list = g_mime_message_get_addresses(message.get(), type);
        if (!list || internet_address_list_length(list) == 0)
            return std::string();
        glib::GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
        return ValidUtf8(text ? text.get() : "");
    };
    DraftText draft;
    draft.to = addresses(GMIME_ADDRESS_TYPE_TO);
    draft.cc = addresses(GMIME_ADDRESS_TYPE_CC);
    const char* subject = g_mime_message_get_subject(message.get());
    draft.subject = ValidUtf8(subject ? subject : "");
    const PartWalk walk = WalkParts(message.get());
    if (GMimeObject* text = walk.plain ? walk.plain : walk.html) {
        glib::GCharPtr decoded(g_mime_text_part_get_text(GMIME_TEXT_PART(text)));
        draft.text = ValidUtf8(decoded ? decoded.get() : "");
        draft.htmlOnly = !walk.plain;
    }
    return draft;
}

void WriteEditedDraft(const std::string& path, const DraftChanges& changes, int fd)
{
    glib::GObjectPtr<GMimeMessage> message = ParseFile(path);
    if (!message)
        throw mailclient::Error("Il messaggio non si legge.");
    std::string messageId;
    {
        const int original = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (original < 0)
            throw glib::SystemError("Impossibile leggere la bozza", errno);
        try {
            messageId = MessageId(HeaderOf(original));
        } catch (...) {
            ::close(original);
            throw;
        }
        ::close(original);
    }
    auto setAddresses = [&](GMimeAddressType type, const char* header, const std::vector<Mailbox>& mailboxes) {
        if (mailboxes.empty()) {
            g_mime_object_remove_header(GMIME_OBJECT(message.get()), header);
            return;
        }
        InternetAddressList* list = g_mime_message_get_addresses(message.get(), type);
        internet_address_list_clear(list);
        for (const Mailbox& mailbox : mailboxes)
            AddMailbox(list, mailbox);
    };
    if (changes.to)
        setAddresses(GMIME_ADDRESS_TYPE_TO, "To", *changes.to);
    if (changes.cc)
        setAddresses(GMIME_ADDRESS_TYPE_CC, "Cc", *changes.cc);
    if (changes.subject)
        SetSubject(message.get(), *changes.subject);

    PartWalk walk = WalkParts(message.get());
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (changes.text) {
        glib::GObjectPtr<GMimePart> body(g_mime_part_new_with_type("text", "plain"));
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(body.get()), "charset", "utf-8");
        g_mime_part_set_content(body.get(), Content(UnixLines(ValidUtf8(*changes.text))).get());
        g_mime_part_set_content_encoding(
            body.get(), g_mime_part_get_best_content_encoding(body.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
        GMimeObject* old = walk.plain ? walk.plain : walk.html;
        GMimeObject* parent = walk.plain ? walk.plainParent : nullptr;
        if (old && parent && GMIME_IS_MULTIPART(parent)) {
            const int at = g_mime_multipart_index_of(GMIME_MULTIPART(parent), old);
            glib::GObjectPtr<GMimeObject> replaced(
                g_mime_multipart_replace(GMIME_MULTIPART(parent), at, GMIME_OBJECT(body.get())));
        } else if (old == top || !top) {
            g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));
            top = GMIME_OBJECT(body.get());
        } else if (GMIME_IS_MULTIPART(top)) {
            g_mime_multipart_insert(GMIME_MULTIPART(top), 0, GMIME_OBJECT(body.get()));
        } else {
            glib::GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
            g_mime_multipart_add(mixed.get(), top);
            g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
        }
        walk = WalkParts(message.get());
        top = g_mime_message_get_mime_part(message.get());
    }
    std::vector<std::size_t> removed = changes.removed;
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    for (std::size_t index : removed) {
        if (index >= walk.attachments.size())
            throw mailclient::Error("Il messaggio non ha più l'allegato da togliere.");
        GMimeObject* parent = walk.parents[index];
        if (parent && GMIME_IS_MULTIPART(parent)) {
            g_mime_multipart_remove(GMIME_MULTIPART(parent), walk.attachments[index]);
        } else {
            // The attachment was the whole message: an empty text takes its place.
            glib::GObjectPtr<GMimePart> empty(g_mime_part_new_with_type("text", "plain"));
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(empty.get()), "charset", "utf-8");
            g_mime_part_set_content(empty.get(), Content("").get());
            g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(empty.get()));
            top = GMIME_OBJECT(empty.get());
        }
    }
    if (!changes.added.empty()) {
        top = g_mime_message_get_mime_part(message.get());
        GMimeMultipart* mixed = nullptr;
        glib::GObjectPtr<GMimeMultipart> wrapper;
        if (top && GMIME_IS_MULTIPART(top)
            && g_ascii_strcasecmp(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(top)), "mixed") == 0) {
            mixed = GMIME_MULTIPART(top);
        } else {
            wrapper.reset(g_mime_multipart_new_with_subtype("mixed"));
            if (top)
                g_mime_multipart_add(wrapper.get(), top);
            g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(wrapper.get()));
            mixed = wrapper.get();
        }
        for (const MessageAttachment& attachment : changes.added)
            g_mime_multipart_add(mixed, GMIME_OBJECT(NewFilePart(attachment).get()));
    }

    glib::GObjectPtr<GMimeStream> out(g_mime_stream_pipe_new(fd));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(out.get()), FALSE);
    errno = 0;
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), nullptr, out.get()) < 0
        || g_mime_stream_flush(out.get()) != 0) {
        const int error = errno;
        throw mailclient::Error(error ? g_strerror(error) : "errore sconosciuto", std::error_code(error, std::generic_category()));
    }
    // The sender reads every header line as one field, and the draft is the
    // same message: what it would refuse, or a draft that lost its Message-ID,
    // is not saved.
    const std::string written = HeaderOf(fd);
    const SplitMessage split = SplitHeader(written);
    if (!split.fault.empty())
        throw mailclient::Error("la bozza non si potrebbe inviare: " + split.fault);
    if (MessageId(written) != messageId)
        throw mailclient::Error("la bozza perderebbe il suo Message-ID");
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
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "application/octet-stream";
    const std::string extension = AsciiLower(fileName.substr(dot + 1));
    auto found = types.find(extension);
    return found == types.end() ? "application/octet-stream" : found->second;
}

} // namespace mime
