/*
 * Reads one message file with GMime and gives back its summary, its text or the bytes of an
 * attachment. ReadMessage asks the quick reader first; the other paths call ParseFd, then
 * WalkParts to pick the texts and list the attachments, then Decode to stream a part's content
 * into a sink. PartWalk holds plain pointers into the parsed message, and the message reads its
 * content from fd on demand, so both must outlast any use of the walk. An attachment is known only
 * by its place in the walk, so changing the order or the test in IsAttachment changes which one an
 * index names.
 */
#include "platform/mime/MessageReader.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/mime/Base64.h"
#include "platform/mime/Header.h"
#include "platform/mime/Parts.h"
#include "platform/mime/QuickReader.h"
#include "platform/mime/Utf8.h"

#include <gmime/gmime.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <string_view>

namespace mime {

// An enclosed message counts whatever its disposition, and a leaf part counts when it is marked as
// an attachment or merely has a file name. A named inline image is therefore listed too, while a
// multipart is not.
bool IsAttachment(GMimeObject* object)
{
    if (GMIME_IS_MESSAGE_PART(object))
        return true;
    if (!GMIME_IS_PART(object))
        return false;
    GMimePart* part = GMIME_PART(object);
    return g_mime_part_is_attachment(part) || g_mime_part_get_filename(part) != nullptr;
}

namespace {

// Called with each piece of decoded content; false stops the reading.
using Sink = std::function<bool(const char* bytes, std::size_t size)>;

// Decodes the part's content piece by piece as it is read from the file, as
// GMime's data wrapper writes it out, so that memory stays bounded whatever
// its size; toUtf8 also converts a text part from its charset.
bool Decode(GMimePart* part, bool toUtf8, const Sink& sink)
{
    // Content and stream are borrowed from the part and are not released here. A part without
    // content is a success that never calls the sink, so its size is 0.
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!raw)
        return true;
    // The rewind lets the same content be read again, which DecodedSize needs when Base64Size has
    // already read some of it.
    if (g_mime_stream_reset(raw) != 0)
        return false;
    // Filters run in the order they are added: the transfer encoding must come off first, since
    // the charset converter needs the real bytes of the text.
    std::vector<glib::GObjectPtr<GMimeFilter>> filters;
    switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        filters.emplace_back(g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(content), FALSE));
        break;
    // Other encodings leave the bytes as they are; with no filter at all the sink gets the read
    // buffer itself.
    default:
        break;
    }
    if (toUtf8 && GMIME_IS_TEXT_PART(part)) {
        const char* charset = g_mime_text_part_get_charset(GMIME_TEXT_PART(part));
        // UTF-8 and ASCII need no conversion. When no converter exists for the charset the bytes
        // pass unconverted, and ReadText still puts them through Valid.
        if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0)
            if (GMimeFilter* convert = g_mime_filter_charset_new(charset, "utf-8"))
                filters.emplace_back(convert);
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t got = g_mime_stream_eos(raw) ? 0 : g_mime_stream_read(raw, buffer.data(), buffer.size());
        // A bounded stream says -1 once at its end: that is the end, not a failure.
        if (got < 0 && !g_mime_stream_eos(raw))
            return false;
        got = std::max<ssize_t>(got, 0);
        // The round that reads nothing still runs through the filters, because complete makes them
        // give up what they held back, such as a character split between two reads.
        const bool end = got == 0;
        char* out = buffer.data();
        size_t outLength = static_cast<size_t>(got);
        size_t prespace = 0;
        // Each filter's output is the next one's input. It lies in memory that is used again on
        // the next round, so a sink must write or copy the bytes before it returns.
        for (const auto& filter : filters) {
            if (end)
                g_mime_filter_complete(filter.get(), out, outLength, prespace, &out, &outLength, &prespace);
            else
                g_mime_filter_filter(filter.get(), out, outLength, prespace, &out, &outLength, &prespace);
        }
        // A sink that stops the reading also gives true; false means only that the content could
        // not be read. A caller that stops because of its own error must remember it, as
        // WriteAttachment does in failure.
        if (outLength > 0 && !sink(out, outLength))
            return true;
        if (end)
            return true;
    }
}

// An attached message, as it is written out.
std::int64_t WriteMessagePart(GMimeObject* object, GMimeStream* stream)
{
    // A part that holds no message writes nothing and counts as 0 bytes, not as an error.
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    return inner ? g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream) : 0;
}

// The decoded size of well-formed base64 from its letters and padding alone,
// in one pass over the raw bytes: a third of a folder's first reading went to
// decoding attachments only to count them. -1 for anything irregular (other
// characters, padding before the end, an incomplete quartet, a failed read),
// which the real decoder then counts, whatever it makes of it.
std::int64_t Base64Size(GMimeStream* raw)
{
    if (g_mime_stream_reset(raw) != 0)
        return -1;
    // The count lives across reads, so a quartet may begin in one buffer and end in the next.
    // Eight characters of which two are padding make 8 / 4 * 3 - 2 = 4 bytes.
    Base64Count count;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = g_mime_stream_eos(raw) ? 0 : g_mime_stream_read(raw, reinterpret_cast<char*>(buffer.data()), buffer.size());
        if (got < 0 && !g_mime_stream_eos(raw))
            return -1;
        if (got <= 0)
            break;
        if (!count.Add(buffer.data(), buffer.data() + got))
            return -1;
    }
    return count.Size();
}

// Takes an object that IsAttachment accepted: what is not a message part is cast to a leaf part
// without a check.
std::int64_t DecodedSize(GMimeObject* object)
{
    if (GMIME_IS_MESSAGE_PART(object)) {
        // What reaches the stream, not what the writer says it wrote: the two can differ.
        glib::GObjectPtr<GMimeStream> counter(g_mime_stream_null_new());
        WriteMessagePart(object, counter.get());
        return static_cast<std::int64_t>(GMIME_STREAM_NULL(counter.get())->written);
    }
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    // Zero is a valid count, so only a negative one falls through to Decode, which starts again
    // from the beginning of the same stream.
    if (raw && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64)
        if (const std::int64_t counted = Base64Size(raw); counted >= 0)
            return counted;
    std::int64_t size = 0;
    // No charset conversion here, as in WriteAttachment, so the size is that of the bytes that
    // would be saved.
    Decode(GMIME_PART(object), false, [&](const char*, std::size_t length) {
        size += static_cast<std::int64_t>(length);
        return true;
    });
    return size;
}

} // namespace

std::string MimeType(GMimeObject* object)
{
    // Lower case lets Visit compare with ==: "Text/HTML" is found as "text/html".
    glib::GCharPtr type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    return type ? AsciiLower(type.get()) : std::string("application/octet-stream");
}

namespace {

std::string Addresses(InternetAddressList* list)
{
    if (!list || internet_address_list_length(list) == 0)
        return {};
    // FALSE leaves names readable rather than encoded for a header, since this text is for
    // display.
    glib::GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
    return text ? text.get() : "";
}

// GMime gives null for a header or name that is absent; here that becomes an empty string.
std::string Valid(const char* text)
{
    return text ? ValidUtf8(text) : std::string();
}

// The header as the sender splits it, from GMime's parse of the same lines.
std::vector<Field> Fields(GMimeMessage* message)
{
    std::vector<Field> fields;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        Field field;
        field.name = g_mime_header_get_name(header);
        std::string unfolded;
        // Only the line breaks go; the blank that begins a continuation line stays, so "one,\n
        // two" becomes "one, two".
        for (const char* c = g_mime_header_get_raw_value(header); c && *c; ++c)
            if (*c != '\r' && *c != '\n')
                unfolded += *c;
        // g_strstrip trims inside the string's own buffer and ends it with a NUL, which is where
        // the assignment stops copying.
        field.value = g_strstrip(unfolded.data());
        fields.push_back(std::move(field));
    }
    return fields;
}

// Called for each part below a multipart, nested ones included. attachments and parents grow
// together, so the same index in both gives a part and its container.
void Visit(GMimeObject* parent, GMimeObject* object, gpointer data)
{
    auto& walk = *static_cast<PartWalk*>(data);
    // This test comes before the text one, so a text file sent with a name is listed as an
    // attachment and cannot become the message's text.
    if (IsAttachment(object)) {
        walk.attachments.push_back(object);
        walk.parents.push_back(parent);
        return;
    }
    if (!GMIME_IS_TEXT_PART(object))
        return;
    const std::string type = MimeType(object);
    // The first text of each type wins and later ones are passed over.
    if (type == "text/plain" && !walk.plain) {
        walk.plain = object;
        walk.plainParent = parent;
    } else if (type == "text/html" && !walk.html)
        walk.html = object;
}

} // namespace

// Returns null for a negative fd or when GMime finds no message. The message keeps reading from fd
// after this returns, so the caller closes fd only when done with it.
glib::GObjectPtr<GMimeMessage> ParseFd(int fd)
{
    InitGMime();
    if (fd < 0)
        return nullptr;
    // GMime's stream seeks to where it reads, so fd's own offset does not matter.
    glib::GObjectPtr<GMimeStream> stream(g_mime_stream_fs_new_with_bounds(fd, 0, -1));
    // Without this, releasing the stream would close a descriptor that belongs to the caller.
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(stream.get()), FALSE);
    glib::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return glib::GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

PartWalk WalkParts(GMimeMessage* message)
{
    PartWalk walk;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (!top)
        return walk;
    // foreach visits what is inside the multipart, not the multipart itself. A message of a single
    // part is visited directly, with a null parent.
    if (GMIME_IS_MULTIPART(top))
        g_mime_multipart_foreach(GMIME_MULTIPART(top), &Visit, &walk);
    else
        Visit(nullptr, top, &walk);
    return walk;
}

void ReadHeader(GMimeMessage* message, MessageSummary& summary)
{
    summary.parsed = true;
    summary.from = Valid(Addresses(g_mime_message_get_from(message)).c_str());
    summary.to = Valid(Addresses(g_mime_message_get_to(message)).c_str());
    summary.cc = Valid(Addresses(g_mime_message_get_cc(message)).c_str());
    summary.bcc = Valid(Addresses(g_mime_message_get_bcc(message)).c_str());
    // The strings above are GMime's reading, for display. The address lists below come from the
    // raw fields through Recipients, so that they agree with what Prepare takes as recipients.
    const std::vector<Field> fields = Fields(message);
    // Gathers all the fields of one name, in any letter case, so a message with two To fields
    // gives the addresses of both.
    auto addresses = [&](const char* name) {
        std::vector<Field> named;
        for (const Field& field : fields)
            if (AsciiEqualFold(field.name, name))
                named.push_back(field);
        std::vector<std::string> found = Recipients(named);
        for (std::string& address : found)
            address = Valid(address.c_str());
        return found;
    };
    summary.toAddresses = addresses("to");
    summary.ccAddresses = addresses("cc");
    summary.bccAddresses = addresses("bcc");
    // Recipients of every To, Cc and Bcc field, as the sender reads them.
    summary.hasRecipients = !summary.toAddresses.empty() || !summary.ccAddresses.empty() || !summary.bccAddresses.empty();
    summary.subject = Valid(g_mime_message_get_subject(message));
    summary.refusal = Valid(g_mime_object_get_header(GMIME_OBJECT(message), "X-Posta-Rifiuto"));
    // Only the presence of the field counts, not its value.
    summary.pec = g_mime_object_get_header(GMIME_OBJECT(message), "X-TipoRicevuta") != nullptr;
    if (GDateTime* date = g_mime_message_get_date(message))
        summary.date = g_date_time_to_unix(date);
}

// Leaves size at 0 for the caller to fill, since counting may mean reading the whole content. An
// enclosed message gets no file name.
AttachmentInfo DescribeAttachment(GMimeObject* object)
{
    AttachmentInfo info;
    if (GMIME_IS_PART(object))
        info.fileName = Valid(g_mime_part_get_filename(GMIME_PART(object)));
    info.contentType = MimeType(object);
    return info;
}

MessageSummary ReadMessageFully(int fd)
{
    MessageSummary summary;
    glib::GObjectPtr<GMimeMessage> message = ParseFd(fd);
    if (!message)
        return summary;
    ReadHeader(message.get(), summary);
    // The loop binds to a member of the temporary walk, which keeps the whole walk alive until the
    // loop ends.
    for (GMimeObject* object : WalkParts(message.get()).attachments) {
        AttachmentInfo info = DescribeAttachment(object);
        info.size = DecodedSize(object);
        summary.attachments.push_back(std::move(info));
    }
    return summary;
}

MessageSummary ReadMessage(int fd)
{
    // An empty result means the quick reader gives no answer, and the full parse decides.
    if (std::optional<MessageSummary> quick = ReadMessageQuickly(fd))
        return std::move(*quick);
    return ReadMessageFully(fd);
}

MessageText ReadText(int fd, std::size_t maxBytes)
{
    MessageText result;
    glib::GObjectPtr<GMimeMessage> message = ParseFd(fd);
    if (!message)
        return result;
    const PartWalk walk = WalkParts(message.get());
    // Plain text is preferred wherever it stands in the message; HTML is used only when there is
    // none.
    GMimeObject* text = walk.plain ? walk.plain : walk.html;
    if (!text)
        return result;
    result.html = !walk.plain;
    std::string decoded;
    Decode(GMIME_PART(text), true, [&](const char* bytes, std::size_t length) {
        // decoded never grows past maxBytes, so the subtraction cannot wrap. With a limit of 10
        // and 8 bytes held, a piece of 5 gives its first 2 and sets cut; a text of exactly 10
        // bytes is not cut.
        if (decoded.size() + length > maxBytes) {
            decoded.append(bytes, maxBytes - decoded.size());
            result.cut = true;
            return false;
        }
        decoded.append(bytes, length);
        return true;
    });
    // A character cut in half at the limit is left out, not shown as a wrong one.
    if (result.cut) {
        // Steps back over continuation bytes to the lead byte and drops from there. If the limit
        // leaves E2 82 of the three bytes E2 82 AC, the loop passes 82, finds E2 and removes both;
        // a final ASCII character stays.
        size_t end = decoded.size();
        while (end > 0 && (static_cast<unsigned char>(decoded[end - 1]) & 0xC0) == 0x80)
            --end;
        if (end > 0 && static_cast<unsigned char>(decoded[end - 1]) >= 0xC0)
            decoded.resize(end - 1);
    }
    result.text = Valid(decoded.c_str()); // up to a NUL, as a C string
    return result;
}

void WriteAttachment(int messageFd, const std::string& path, std::size_t index, int fd)
{
    glib::GObjectPtr<GMimeMessage> message = ParseFd(messageFd);
    if (!message)
        throw mailclient::Error("Impossibile leggere il messaggio " + mailclient::Quoted(path) + ".");
    const PartWalk walk = WalkParts(message.get());
    // index counts from 0, while the error texts count from 1 for the user.
    if (index >= walk.attachments.size())
        throw mailclient::Error("Il messaggio " + mailclient::Quoted(path) + " non ha l'allegato numero "
                                + std::to_string(index + 1) + ".");
    const std::string which = "l'allegato numero " + std::to_string(index + 1) + " del messaggio " + mailclient::Quoted(path);
    GMimeObject* object = walk.attachments[index];
    if (GMIME_IS_MESSAGE_PART(object)) {
        glib::GObjectPtr<GMimeStream> out(g_mime_stream_pipe_new(fd));
        g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(out.get()), FALSE);
        // Cleared first so that a failure which sets no errno is reported as EIO and not as some
        // earlier error.
        errno = 0;
        if (WriteMessagePart(object, out.get()) < 0 || g_mime_stream_flush(out.get()) != 0) {
            throw glib::SystemError("Impossibile scrivere " + which, errno != 0 ? errno : EIO);
        }
        return;
    }
    int failure = 0;
    const bool read = Decode(GMIME_PART(object), false, [&](const char* bytes, std::size_t length) {
        // write may take only part of the bytes, so the rest is offered again, and an interrupted
        // call is repeated. A result of 0 is made an error, or the loop would never end.
        while (length > 0) {
            const ssize_t written = ::write(fd, bytes, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                failure = written < 0 ? errno : EIO;
                return false;
            }
            bytes += written;
            length -= static_cast<size_t>(written);
        }
        return true;
    });
    // Tested before read, because Decode returns true when the sink stops it: a failed write shows
    // only in failure.
    if (failure != 0)
        throw glib::SystemError("Impossibile scrivere " + which, failure);
    if (!read)
        throw mailclient::Error("Impossibile decodificare " + which + ".");
}

} // namespace mime
