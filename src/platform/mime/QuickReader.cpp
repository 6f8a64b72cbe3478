#include "platform/mime/QuickReader.h"

#include "platform/glib/Owners.h"
#include "platform/mime/Header.h"
#include "platform/mime/Parts.h"

#include <gmime/gmime.h>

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

// The header read by GMime alone, when every line of it is one field as the
// sender reads them (a line GMime might take for the start of the content is not).
glib::GObjectPtr<GMimeParser> HeaderParser(std::string_view header)
{
    if (!SplitHeader(std::string(header)).fault.empty())
        return nullptr;
    std::string terminated(header);
    terminated += '\n';
    glib::GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(terminated.data(), terminated.size()));
    return glib::GObjectPtr<GMimeParser>(g_mime_parser_new_with_stream(stream.get()));
}

std::int64_t Base64Size(std::string_view content)
{
    Base64Count count;
    const auto* at = reinterpret_cast<const unsigned char*>(content.data());
    count.Add(at, at + content.size());
    return count.Size();
}

// An attachment's size when it is base64 that counts for sure; -1 otherwise.
std::int64_t QuickSize(GMimeObject* object, std::string_view content)
{
    if (!GMIME_IS_PART(object) || g_mime_part_get_content_encoding(GMIME_PART(object)) != GMIME_CONTENT_ENCODING_BASE64)
        return -1;
    return Base64Size(content);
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

// The parts of a multipart whose every part is a leaf: each part's text
// between two delimiter lines (the line end before a delimiter belongs to it).
bool SplitParts(std::string_view body, const std::string& delimiter, std::vector<std::string_view>& parts)
{
    std::vector<std::size_t> starts; // of the delimiter lines, in order
    if (body.starts_with(delimiter))
        starts.push_back(0);
    const std::string marker = "\n" + delimiter;
    for (std::size_t from = 0;;) {
        const void* found = ::memmem(body.data() + from, body.size() - from, marker.data(), marker.size());
        if (!found)
            break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) + 1;
        starts.push_back(at);
        from = at;
    }
    bool closed = false;
    std::size_t partStart = 0;
    bool open = false;
    for (std::size_t at : starts) {
        if (closed)
            return false; // a delimiter after the close
        std::size_t next = 0;
        const Delimiter kind = ReadDelimiter(body, at, delimiter.size(), &next);
        if (kind == Delimiter::Unsure)
            return false;
        if (open)
            parts.push_back(body.substr(partStart, at > partStart ? at - 1 - partStart : 0));
        closed = kind == Delimiter::Close;
        open = !closed;
        partStart = next;
    }
    return closed && !parts.empty();
}

std::optional<MessageSummary> ReadBytes(std::string_view text)
{
    if (text.empty() || text.starts_with("From "))
        return std::nullopt;
    const HeaderEnd end = FindHeaderEnd(text);
    if (end.header == 0)
        return std::nullopt;
    glib::GObjectPtr<GMimeParser> parser = HeaderParser(text.substr(0, end.header));
    if (!parser)
        return std::nullopt;
    glib::GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message)
        return std::nullopt;
    MessageSummary summary;
    ReadHeader(message.get(), summary);
    const std::string_view body = text.substr(end.body);

    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (!top || GMIME_IS_MESSAGE_PART(top))
        return std::nullopt;
    if (!GMIME_IS_MULTIPART(top)) {
        if (IsAttachment(top)) {
            AttachmentInfo info = DescribeAttachment(top);
            if ((info.size = QuickSize(top, body)) < 0)
                return std::nullopt;
            summary.attachments.push_back(std::move(info));
        }
        return summary;
    }

    const char* boundary = g_mime_multipart_get_boundary(GMIME_MULTIPART(top));
    if (!boundary || !*boundary)
        return std::nullopt;
    std::vector<std::string_view> parts;
    if (!SplitParts(body, std::string("--") + boundary, parts))
        return std::nullopt;
    for (std::string_view part : parts) {
        const HeaderEnd partEnd = FindHeaderEnd(part);
        if (partEnd.header == part.size())
            return std::nullopt; // no blank line: where its content starts is GMime's to say
        glib::GObjectPtr<GMimeParser> partParser = HeaderParser(part.substr(0, partEnd.header));
        if (!partParser)
            return std::nullopt;
        glib::GObjectPtr<GMimeObject> object(g_mime_parser_construct_part(partParser.get(), nullptr));
        if (!object || GMIME_IS_MULTIPART(object.get()) || GMIME_IS_MESSAGE_PART(object.get()))
            return std::nullopt;
        if (!IsAttachment(object.get()))
            continue;
        AttachmentInfo info = DescribeAttachment(object.get());
        if ((info.size = QuickSize(object.get(), part.substr(partEnd.body))) < 0)
            return std::nullopt;
        summary.attachments.push_back(std::move(info));
    }
    return summary;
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
