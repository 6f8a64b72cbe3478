#include "platform/mime/MessageReader.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/mime/Header.h"
#include "platform/mime/Parts.h"
#include "platform/mime/Utf8.h"

#include <gmime/gmime.h>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <string_view>

namespace mime {
namespace {

bool IsAttachment(GMimeObject* object)
{
    if (GMIME_IS_MESSAGE_PART(object))
        return true;
    if (!GMIME_IS_PART(object))
        return false;
    GMimePart* part = GMIME_PART(object);
    return g_mime_part_is_attachment(part) || g_mime_part_get_filename(part) != nullptr;
}

// Called with each piece of decoded content; false stops the reading.
using Sink = std::function<bool(const char* bytes, std::size_t size)>;

// Decodes the part's content piece by piece as it is read from the file, as
// GMime's data wrapper writes it out, so that memory stays bounded whatever
// its size; toUtf8 also converts a text part from its charset.
bool Decode(GMimePart* part, bool toUtf8, const Sink& sink)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!raw)
        return true;
    if (g_mime_stream_reset(raw) != 0)
        return false;
    std::vector<glib::GObjectPtr<GMimeFilter>> filters;
    switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        filters.emplace_back(g_mime_filter_basic_new(g_mime_data_wrapper_get_encoding(content), FALSE));
        break;
    default:
        break;
    }
    if (toUtf8 && GMIME_IS_TEXT_PART(part)) {
        const char* charset = g_mime_text_part_get_charset(GMIME_TEXT_PART(part));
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
        const bool end = got == 0;
        char* out = buffer.data();
        size_t outLength = static_cast<size_t>(got);
        size_t prespace = 0;
        for (const auto& filter : filters) {
            if (end)
                g_mime_filter_complete(filter.get(), out, outLength, prespace, &out, &outLength, &prespace);
            else
                g_mime_filter_filter(filter.get(), out, outLength, prespace, &out, &outLength, &prespace);
        }
        if (outLength > 0 && !sink(out, outLength))
            return true;
        if (end)
            return true;
    }
}

// An attached message, as it is written out.
std::int64_t WriteMessagePart(GMimeObject* object, GMimeStream* stream)
{
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    return inner ? g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream) : 0;
}

// 1: a letter of the base64 alphabet; 0: white space; 2: anything else, '=' included.
const std::array<unsigned char, 256> kBase64Kind = [] {
    std::array<unsigned char, 256> table{};
    table.fill(2);
    for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
        table[c] = 1;
    for (unsigned char c : std::string_view(" \t\r\n"))
        table[c] = 0;
    return table;
}();

// How many letters of the alphabet the bytes hold, if they hold nothing but
// letters and white space; -1 otherwise. Sixteen bytes at a time where the
// processor can: these bytes are most of what a folder holds.
std::int64_t LettersOnly(const unsigned char* at, const unsigned char* end)
{
    std::int64_t letters = 0;
#if defined(__SSE2__)
    // c - low < count, unsigned, as a signed compare of bytes moved by 128
    const auto within = [](__m128i c, char low, char count) {
        return _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(static_cast<char>(0x80 - low))),
                              _mm_set1_epi8(static_cast<char>(count - 0x80)));
    };
    __m128i valid = _mm_set1_epi8(-1);
    while (end - at >= 16) {
        // Each lane counts its letters up to 255 times, then the lanes are summed.
        __m128i lanes = _mm_setzero_si128();
        for (int round = 0; round < 255 && end - at >= 16; ++round, at += 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i letter = _mm_or_si128(
                _mm_or_si128(within(_mm_or_si128(c, _mm_set1_epi8(0x20)), 'a', 26), within(c, '0', 10)),
                _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')), _mm_cmpeq_epi8(c, _mm_set1_epi8('/'))));
            const __m128i space =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\r'))),
                             _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t'))));
            valid = _mm_and_si128(valid, _mm_or_si128(letter, space));
            lanes = _mm_sub_epi8(lanes, letter); // a letter's lane is -1
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        letters += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
    if (_mm_movemask_epi8(valid) != 0xFFFF)
        return -1;
#endif
    unsigned other = 0;
    for (; at < end; ++at) {
        letters += kBase64Kind[*at] & 1;
        other |= kBase64Kind[*at] & 2;
    }
    return other == 0 ? letters : -1;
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
    std::int64_t letters = 0;
    int padding = 0;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = g_mime_stream_eos(raw) ? 0 : g_mime_stream_read(raw, reinterpret_cast<char*>(buffer.data()), buffer.size());
        if (got < 0 && !g_mime_stream_eos(raw))
            return -1;
        if (got <= 0)
            break;
        const unsigned char* const end = buffer.data() + got;
        if (padding == 0)
            if (const std::int64_t counted = LettersOnly(buffer.data(), end); counted >= 0) {
                letters += counted;
                continue;
            }
        for (const unsigned char* c = buffer.data(); c < end; ++c) {
            if (kBase64Kind[*c] == 1) {
                if (padding > 0)
                    return -1;
                ++letters;
            } else if (*c == '=') {
                if (++padding > 2)
                    return -1;
            } else if (kBase64Kind[*c] != 0) {
                return -1;
            }
        }
    }
    if ((letters + padding) % 4 != 0)
        return -1;
    return (letters + padding) / 4 * 3 - padding;
}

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
    if (raw && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64)
        if (const std::int64_t counted = Base64Size(raw); counted >= 0)
            return counted;
    std::int64_t size = 0;
    Decode(GMIME_PART(object), false, [&](const char*, std::size_t length) {
        size += static_cast<std::int64_t>(length);
        return true;
    });
    return size;
}

std::string MimeType(GMimeObject* object)
{
    glib::GCharPtr type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    return type ? AsciiLower(type.get()) : std::string("application/octet-stream");
}

std::string Addresses(InternetAddressList* list)
{
    if (!list || internet_address_list_length(list) == 0)
        return {};
    glib::GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
    return text ? text.get() : "";
}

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
        for (const char* c = g_mime_header_get_raw_value(header); c && *c; ++c)
            if (*c != '\r' && *c != '\n')
                unfolded += *c;
        field.value = g_strstrip(unfolded.data());
        fields.push_back(std::move(field));
    }
    return fields;
}

void Visit(GMimeObject* parent, GMimeObject* object, gpointer data)
{
    auto& walk = *static_cast<PartWalk*>(data);
    if (IsAttachment(object)) {
        walk.attachments.push_back(object);
        walk.parents.push_back(parent);
        return;
    }
    if (!GMIME_IS_TEXT_PART(object))
        return;
    const std::string type = MimeType(object);
    if (type == "text/plain" && !walk.plain) {
        walk.plain = object;
        walk.plainParent = parent;
    } else if (type == "text/html" && !walk.html)
        walk.html = object;
}

} // namespace

glib::GObjectPtr<GMimeMessage> ParseFd(int fd)
{
    InitGMime();
    if (fd < 0)
        return nullptr;
    // GMime's stream seeks to where it reads, so fd's own offset does not matter.
    glib::GObjectPtr<GMimeStream> stream(g_mime_stream_fs_new_with_bounds(fd, 0, -1));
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
    if (GMIME_IS_MULTIPART(top))
        g_mime_multipart_foreach(GMIME_MULTIPART(top), &Visit, &walk);
    else
        Visit(nullptr, top, &walk);
    return walk;
}

MessageSummary ReadMessage(int fd)
{
    MessageSummary summary;
    glib::GObjectPtr<GMimeMessage> message = ParseFd(fd);
    if (!message)
        return summary;
    summary.parsed = true;
    summary.from = Valid(Addresses(g_mime_message_get_from(message.get())).c_str());
    summary.to = Valid(Addresses(g_mime_message_get_to(message.get())).c_str());
    summary.cc = Valid(Addresses(g_mime_message_get_cc(message.get())).c_str());
    summary.bcc = Valid(Addresses(g_mime_message_get_bcc(message.get())).c_str());
    const std::vector<Field> fields = Fields(message.get());
    auto addresses = [&](const char* name) {
        std::vector<Field> named;
        for (const Field& field : fields)
            if (AsciiLower(field.name) == name)
                named.push_back(field);
        std::vector<std::string> found = Recipients(named);
        for (std::string& address : found)
            address = Valid(address.c_str());
        return found;
    };
    summary.toAddresses = addresses("to");
    summary.ccAddresses = addresses("cc");
    summary.bccAddresses = addresses("bcc");
    summary.hasRecipients = !Recipients(fields).empty();
    summary.subject = Valid(g_mime_message_get_subject(message.get()));
    summary.refusal = Valid(g_mime_object_get_header(GMIME_OBJECT(message.get()), "X-Posta-Rifiuto"));
    if (GDateTime* date = g_mime_message_get_date(message.get()))
        summary.date = g_date_time_to_unix(date);

    for (GMimeObject* object : WalkParts(message.get()).attachments) {
        AttachmentInfo info;
        if (GMIME_IS_PART(object))
            info.fileName = Valid(g_mime_part_get_filename(GMIME_PART(object)));
        info.contentType = MimeType(object);
        info.size = DecodedSize(object);
        summary.attachments.push_back(std::move(info));
    }
    return summary;
}

MessageText ReadText(int fd, std::size_t maxBytes)
{
    MessageText result;
    glib::GObjectPtr<GMimeMessage> message = ParseFd(fd);
    if (!message)
        return result;
    const PartWalk walk = WalkParts(message.get());
    GMimeObject* text = walk.plain ? walk.plain : walk.html;
    if (!text)
        return result;
    result.html = !walk.plain;
    std::string decoded;
    Decode(GMIME_PART(text), true, [&](const char* bytes, std::size_t length) {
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
    if (index >= walk.attachments.size())
        throw mailclient::Error("Il messaggio " + mailclient::Quoted(path) + " non ha l'allegato numero "
                                + std::to_string(index + 1) + ".");
    const std::string which = "l'allegato numero " + std::to_string(index + 1) + " del messaggio " + mailclient::Quoted(path);
    GMimeObject* object = walk.attachments[index];
    if (GMIME_IS_MESSAGE_PART(object)) {
        glib::GObjectPtr<GMimeStream> out(g_mime_stream_pipe_new(fd));
        g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(out.get()), FALSE);
        errno = 0;
        if (WriteMessagePart(object, out.get()) < 0 || g_mime_stream_flush(out.get()) != 0) {
            throw glib::SystemError("Impossibile scrivere " + which, errno != 0 ? errno : EIO);
        }
        return;
    }
    int failure = 0;
    const bool read = Decode(GMIME_PART(object), false, [&](const char* bytes, std::size_t length) {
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
    if (failure != 0)
        throw glib::SystemError("Impossibile scrivere " + which, failure);
    if (!read)
        throw mailclient::Error("Impossibile decodificare " + which + ".");
}

} // namespace mime
