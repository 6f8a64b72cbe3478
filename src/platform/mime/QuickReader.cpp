#include "platform/mime/QuickReader.h"

#include "platform/glib/Owners.h"
#include "platform/mime/Base64.h"
#include "platform/mime/Ascii.h"
#include "platform/mime/Header.h"
#include "platform/mime/Outgoing.h"
#include "platform/mime/Parts.h"
#include "platform/mime/Utf8.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mime {
namespace {

// Files up to this size are read in one call into a buffer each thread keeps;
// larger ones are mapped, so that no thread holds a large buffer afterwards.
constexpr std::size_t kBufferedRead = 1 << 20;

// The file's bytes, read once.
class FileBytes {
public:
    bool Read(int fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
            return false;
        const auto size = static_cast<std::size_t>(info.st_size);
        if (size > kBufferedRead) {
            void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped == MAP_FAILED)
                return false;
            mapped_ = mapped;
            bytes_ = std::string_view(static_cast<const char*>(mapped), size);
            return true;
        }
        thread_local std::unique_ptr<char[]> buffer(new char[kBufferedRead]);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, buffer.get() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes_ = std::string_view(buffer.get(), got);
        return true;
    }
    ~FileBytes()
    {
        if (mapped_)
            ::munmap(mapped_, bytes_.size());
    }
    std::string_view Bytes() const { return bytes_; }

private:
    void* mapped_ = nullptr;
    std::string_view bytes_;
};

// Where the header ends: the offset just past its blank line, and the header's
// own length; the whole text when there is no blank line.
struct HeaderEnd {
    std::size_t header = 0;
    std::size_t body = 0;
};

HeaderEnd FindHeaderEnd(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const char* eol = static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
        const std::size_t end = eol ? static_cast<std::size_t>(eol - text.data()) + 1 : text.size();
        const std::size_t length = end - at;
        if ((length == 1 && text[at] == '\n') || (length == 2 && text[at] == '\r' && text[at + 1] == '\n'))
            return {at, end};
        at = end;
    }
    return {text.size(), text.size()};
}

// The parser set to read the header alone. Only for a header whose every line
// is one field as the sender reads them (SplitHeader finds no fault): a line
// GMime might take for the start of the content is not.
void ParseHeaderWith(GMimeParser* parser, std::string_view header)
{
    glib::GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_stream_write(stream.get(), header.data(), header.size());
    g_mime_stream_write(stream.get(), "\n", 1);
    g_mime_stream_reset(stream.get());
    g_mime_parser_init_with_stream(parser, stream.get());
}

std::int64_t Base64Size(std::string_view content)
{
    Base64Count count;
    const auto* at = reinterpret_cast<const unsigned char*>(content.data());
    count.Add(at, at + content.size());
    return count.Size();
}

// One line of a multipart's body that starts with its delimiter.
enum class Delimiter { Part, Close, Unsure };

Delimiter ReadDelimiter(std::string_view body, std::size_t at, std::size_t length, std::size_t* next)
{
    const char* eol = static_cast<const char*>(std::memchr(body.data() + at, '\n', body.size() - at));
    const std::size_t end = eol ? static_cast<std::size_t>(eol - body.data()) : body.size();
    *next = eol ? end + 1 : end;
    std::string_view rest = body.substr(at + length, end - at - length);
    if (rest.ends_with('\r'))
        rest.remove_suffix(1);
    // Anything after the delimiter (spaces, other text) is for GMime to judge.
    if (rest.empty())
        return Delimiter::Part;
    if (rest == "--")
        return Delimiter::Close;
    return Delimiter::Unsure;
}

bool IsDelimiterAt(std::string_view body, std::size_t at, std::string_view delimiter)
{
    return (at == 0 || body[at - 1] == '\n') && body.substr(at).starts_with(delimiter);
}

// The first line from `from` on that starts with the delimiter. Found by its
// '-', which base64 never holds.
std::size_t FindDelimiter(std::string_view body, std::size_t from, std::string_view delimiter)
{
    while (from < body.size()) {
        const void* dash = std::memchr(body.data() + from, '-', body.size() - from);
        if (!dash)
            return std::string_view::npos;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(dash) - body.data());
        if (IsDelimiterAt(body, at, delimiter))
            return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// A base64 attachment's content from `from` to its delimiter line, counted in
// the same pass that finds where it ends: its letters, then its padding, then
// only white space up to the delimiter. -1 when it is not that.
std::int64_t Base64Content(std::string_view body, std::size_t from, std::string_view delimiter, std::size_t* delimiterAt)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(body.data());
    const auto* end = begin + body.size();
    Base64Count count;
    const unsigned char* at = Base64Run(begin + from, end, &count.letters);
    for (; at < end && *at == '='; ++at)
        if (++count.padding > 2)
            return -1;
    while (at < end && (*at == '\n' || *at == '\r' || *at == ' ' || *at == '\t' || (*at == '=' && ++count.padding <= 2)))
        ++at;
    const std::size_t stop = static_cast<std::size_t>(at - begin);
    if (at == end || !IsDelimiterAt(body, stop, delimiter))
        return -1;
    *delimiterAt = stop;
    return count.Size();
}

// A part's header: its lines up to the blank one, which must come before any delimiter line.
bool PartHeader(std::string_view body, std::size_t from, std::string_view delimiter, HeaderEnd* end)
{
    std::size_t at = from;
    while (at < body.size()) {
        if (IsDelimiterAt(body, at, delimiter))
            return false;
        const char* eol = static_cast<const char*>(std::memchr(body.data() + at, '\n', body.size() - at));
        if (!eol)
            return false;
        const std::size_t next = static_cast<std::size_t>(eol - body.data()) + 1;
        if (next - at == 1 || (next - at == 2 && body[at] == '\r')) {
            *end = {at, next};
            return true;
        }
        at = next;
    }
    return false;
}

// What the list needs of a header's Content-Type, Content-Disposition and
// Content-Transfer-Encoding.
struct PartHead {
    enum class Kind { Leaf, Multipart, Other }; // Other: a message, or not for sure
    Kind kind = Kind::Other;
    std::string boundary;    // of a multipart, as GMime's parser reads it
    bool digest = false;     // a multipart/digest, whose parts default to messages
    bool attachment = false; // as IsAttachment decides
    bool base64 = false;
    AttachmentInfo info;     // name and type, when an attachment
};

// The same read from GMime's own object.
PartHead HeadOf(GMimeObject* object)
{
    PartHead head;
    if (GMIME_IS_MULTIPART(object)) {
        head.kind = PartHead::Kind::Multipart;
        // g_mime_multipart_get_boundary would make one up
        const char* boundary = g_mime_object_get_content_type_parameter(object, "boundary");
        head.boundary = boundary ? boundary : "";
        head.digest = g_mime_content_type_is_type(g_mime_object_get_content_type(object), "multipart", "digest");
    } else if (GMIME_IS_PART(object)) {
        head.kind = PartHead::Kind::Leaf;
        head.attachment = IsAttachment(object);
        head.base64 = g_mime_part_get_content_encoding(GMIME_PART(object)) == GMIME_CONTENT_ENCODING_BASE64;
        if (head.attachment)
            head.info = DescribeAttachment(object);
    }
    return head;
}

bool HasEightBit(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The one field of this name (null when there is none); false when it is
// given twice, where which one counts is GMime's to say.
bool FieldOnce(const std::vector<Field>& fields, std::string_view name, const Field** found)
{
    *found = nullptr;
    for (const Field& field : fields) {
        if (!AsciiEqualFold(field.name, name))
            continue;
        if (*found)
            return false;
        *found = &field;
    }
    return true;
}

// The field's value as GMime's header holds it: the bytes after the colon.
std::string Raw(const Field& field)
{
    return field.text.substr(field.name.size() + 1);
}

// The three fields read with GMime's own parsers, as its part object reads them.
bool ReadHead(const std::vector<Field>& fields, PartHead* head)
{
    const Field* type = nullptr;
    const Field* disposition = nullptr;
    const Field* encoding = nullptr;
    if (!FieldOnce(fields, "content-type", &type) || !FieldOnce(fields, "content-disposition", &disposition)
        || !FieldOnce(fields, "content-transfer-encoding", &encoding))
        return false;
    glib::GObjectPtr<GMimeContentType> contentType(type ? g_mime_content_type_parse(nullptr, Raw(*type).c_str())
                                                        : g_mime_content_type_new("text", "plain"));
    if (!contentType)
        return false;
    if (g_mime_content_type_is_type(contentType.get(), "multipart", "*")) {
        head->kind = PartHead::Kind::Multipart;
        const char* boundary = g_mime_content_type_get_parameter(contentType.get(), "boundary");
        head->boundary = boundary ? boundary : "";
        head->digest = g_mime_content_type_is_type(contentType.get(), "multipart", "digest");
        return true;
    }
    if (g_mime_content_type_is_type(contentType.get(), "message", "*"))
        return true;
    head->kind = PartHead::Kind::Leaf;
    glib::GObjectPtr<GMimeContentDisposition> contentDisposition(
        disposition ? g_mime_content_disposition_parse(nullptr, Raw(*disposition).c_str()) : nullptr);
    const char* fileName =
        contentDisposition ? g_mime_content_disposition_get_parameter(contentDisposition.get(), "filename") : nullptr;
    if (!fileName)
        fileName = g_mime_content_type_get_parameter(contentType.get(), "name");
    head->attachment = (contentDisposition && g_mime_content_disposition_is_attachment(contentDisposition.get())) || fileName;
    head->base64 = encoding && g_mime_content_encoding_from_string(encoding->value.c_str()) == GMIME_CONTENT_ENCODING_BASE64;
    if (head->attachment) {
        head->info.fileName = fileName ? ValidUtf8(fileName) : std::string();
        glib::GCharPtr mimeType(g_mime_content_type_get_mime_type(contentType.get()));
        head->info.contentType = mimeType ? AsciiLower(mimeType.get()) : std::string("application/octet-stream");
    }
    return true;
}

// A part's header. Bytes beyond ASCII GMime's parser converts before it reads
// them: then GMime's own part is made and asked. False when it is not for sure.
bool ReadPartHeader(std::string_view header, PartHead* head)
{
    const SplitMessage split = SplitHeader(header);
    if (!split.fault.empty())
        return false;
    if (!HasEightBit(header))
        return ReadHead(split.fields, head);
    glib::GObjectPtr<GMimeParser> parser(g_mime_parser_new());
    ParseHeaderWith(parser.get(), header);
    glib::GObjectPtr<GMimeObject> object(g_mime_parser_construct_part(parser.get(), nullptr));
    if (!object)
        return false;
    *head = HeadOf(object.get());
    return true;
}

// The value GMime's header gives: unfolded, encoded words decoded.
std::string Value(const Field* field)
{
    if (!field)
        return {};
    glib::GCharPtr unfolded(g_mime_utils_header_unfold(Raw(*field).c_str()));
    glib::GCharPtr decoded(g_mime_utils_header_decode_text(nullptr, unfolded.get()));
    return decoded ? ValidUtf8(decoded.get()) : std::string();
}

// A field's mailboxes as a reader writes them, as GMime's message lists them.
std::string AddressText(const Field* field)
{
    if (!field)
        return {};
    glib::GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, Raw(*field).c_str()));
    if (!list || internet_address_list_length(list.get()) == 0)
        return {};
    glib::GCharPtr text(internet_address_list_to_string(list.get(), nullptr, FALSE));
    return text ? ValidUtf8(text.get()) : std::string();
}

// What ReadHeader reads from GMime's message, from the fields themselves;
// false when a field it reads is given twice.
bool ReadTopHeader(const std::vector<Field>& fields, MessageSummary& summary)
{
    const Field *from, *to, *cc, *bcc, *subject, *date, *refusal;
    if (!FieldOnce(fields, "from", &from) || !FieldOnce(fields, "to", &to) || !FieldOnce(fields, "cc", &cc)
        || !FieldOnce(fields, "bcc", &bcc) || !FieldOnce(fields, "subject", &subject) || !FieldOnce(fields, "date", &date)
        || !FieldOnce(fields, RefusalHeader, &refusal))
        return false;
    summary.parsed = true;
    summary.from = AddressText(from);
    summary.to = AddressText(to);
    summary.cc = AddressText(cc);
    summary.bcc = AddressText(bcc);
    auto addresses = [](const Field* field) {
        std::vector<std::string> found = field ? Recipients({*field}) : std::vector<std::string>();
        for (std::string& address : found)
            address = ValidUtf8(address.c_str());
        return found;
    };
    summary.toAddresses = addresses(to);
    summary.ccAddresses = addresses(cc);
    summary.bccAddresses = addresses(bcc);
    summary.hasRecipients = !summary.toAddresses.empty() || !summary.ccAddresses.empty() || !summary.bccAddresses.empty();
    summary.subject = Value(subject);
    summary.refusal = Value(refusal);
    summary.pec = std::any_of(fields.begin(), fields.end(),
                              [](const Field& field) { return AsciiEqualFold(field.name, "x-tiporicevuta"); });
    if (date) {
        glib::GCharPtr unfolded(g_mime_utils_header_unfold(Raw(*date).c_str()));
        if (GDateTime* when = g_mime_utils_header_decode_date(unfolded.get())) {
            summary.date = g_date_time_to_unix(when);
            g_date_time_unref(when);
        }
    }
    return true;
}

// The attachments of a multipart whose every part is a leaf, found between its
// delimiter lines; false when anything of it is not for sure.
bool ReadParts(std::string_view body, std::string_view delimiter, std::vector<AttachmentInfo>& attachments)
{
    std::size_t at = FindDelimiter(body, 0, delimiter);
    if (at == std::string_view::npos)
        return false;
    std::size_t next = 0;
    Delimiter kind = ReadDelimiter(body, at, delimiter.size(), &next);
    if (kind != Delimiter::Part)
        return false;
    while (kind == Delimiter::Part) {
        HeaderEnd header;
        if (!PartHeader(body, next, delimiter, &header))
            return false;
        PartHead head;
        if (!ReadPartHeader(body.substr(next, header.header - next), &head) || head.kind != PartHead::Kind::Leaf)
            return false; // a multipart or a message inside, or a header not for sure
        if (head.attachment) {
            if (!head.base64 || (head.info.size = Base64Content(body, header.body, delimiter, &at)) < 0)
                return false;
            attachments.push_back(std::move(head.info));
        } else if ((at = FindDelimiter(body, header.body, delimiter)) == std::string_view::npos) {
            return false;
        }
        if ((kind = ReadDelimiter(body, at, delimiter.size(), &next)) == Delimiter::Unsure)
            return false;
    }
    // What follows the close is GMime's to judge if it holds another delimiter.
    return FindDelimiter(body, next, delimiter) == std::string_view::npos;
}

std::optional<MessageSummary> ReadBytes(std::string_view text)
{
    if (text.empty() || text.starts_with("From "))
        return std::nullopt;
    const HeaderEnd end = FindHeaderEnd(text);
    if (end.header == 0)
        return std::nullopt;
    const std::string_view header = text.substr(0, end.header);
    const SplitMessage split = SplitHeader(header);
    if (!split.fault.empty())
        return std::nullopt;
    MessageSummary summary;
    PartHead top;
    if (HasEightBit(header) || !ReadTopHeader(split.fields, summary) || !ReadHead(split.fields, &top)) {
        // GMime's message from the header alone: it converts bytes beyond ASCII, picks among repeated fields.
        summary = MessageSummary();
        glib::GObjectPtr<GMimeParser> parser(g_mime_parser_new());
        ParseHeaderWith(parser.get(), header);
        glib::GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
        GMimeObject* object = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
        if (!object)
            return std::nullopt;
        ReadHeader(message.get(), summary);
        top = HeadOf(object);
    }
    const std::string_view body = text.substr(end.body);
    switch (top.kind) {
    case PartHead::Kind::Other:
        return std::nullopt;
    case PartHead::Kind::Leaf:
        if (top.attachment) {
            if (!top.base64 || (top.info.size = Base64Size(body)) < 0)
                return std::nullopt;
            summary.attachments.push_back(std::move(top.info));
        }
        return summary;
    case PartHead::Kind::Multipart:
        if (top.digest || top.boundary.empty() || !ReadParts(body, "--" + top.boundary, summary.attachments))
            return std::nullopt;
        return summary;
    }
    return std::nullopt;
}

} // namespace

std::optional<MessageSummary> ReadMessageQuickly(int fd)
{
    InitGMime();
    FileBytes file;
    if (fd < 0 || !file.Read(fd))
        return std::nullopt;
    return ReadBytes(file.Bytes());
}

} // namespace mime
