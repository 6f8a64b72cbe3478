#include "platform/mime/PartWriter.h"

#include "platform/mailclient/MailClient.h"
#include "platform/mime/HeaderEncoding.h"
#include "platform/mime/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace mime {
namespace {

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

} // namespace

glib::GObjectPtr<GMimePart> NewTextPart(const std::string& text)
{
    glib::GObjectPtr<GMimePart> body(g_mime_part_new_with_type("text", "plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(body.get()), "charset", "utf-8");
    g_mime_part_set_content(body.get(), Content(UnixLines(ValidUtf8(text))).get());
    g_mime_part_set_content_encoding(body.get(),
                                     g_mime_part_get_best_content_encoding(body.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
    return body;
}

glib::GObjectPtr<GMimePart> EmptyTextPart()
{
    glib::GObjectPtr<GMimePart> empty(g_mime_part_new_with_type("text", "plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(empty.get()), "charset", "utf-8");
    g_mime_part_set_content(empty.get(), Content("").get());
    return empty;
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

void WriteObject(GMimeObject* object, GMimeFormatOptions* options, int fd)
{
    // A pipe stream writes and never seeks; GMime flushes its output after
    // each part, and a file stream's flush would be an fsync each time.
    glib::GObjectPtr<GMimeStream> out(g_mime_stream_pipe_new(fd));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(out.get()), FALSE);
    errno = 0;
    if (g_mime_object_write_to_stream(object, options, out.get()) < 0 || g_mime_stream_flush(out.get()) != 0) {
        const int error = errno;
        throw mailclient::Error(error ? g_strerror(error) : "errore sconosciuto", std::error_code(error, std::generic_category()));
    }
}

} // namespace mime
