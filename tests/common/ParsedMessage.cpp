/*
 * Parses a raw mail with GMime into plain C++ values that tests can compare. ParseMessage copies
 * out the addresses, subject and headers, then sorts the MIME parts into one body and a list of
 * attachments, with Decoded and MimeType reading each part. Everything is copied into strings
 * before the GMime message is released, so the result does not depend on the library's objects.
 */
#include "common/ParsedMessage.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <mutex>

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

namespace {


// Writing the data wrapper out undoes the transfer encoding, so base64 or quoted-printable content
// comes back as its original bytes. The charset is not converted. A part without content gives an
// empty string.
std::string Decoded(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // The byte array belongs to the stream, so it is copied, by length because it may contain
    // zeros, before the stream is released.
    std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(out);
    return bytes;
}

std::string MimeType(GMimeObject* object)
{
    // The returned string is the caller's to free, unlike the names and values read in
    // ParseMessage, which stay owned by the message.
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    std::string text = type ? Lower(type) : "";
    g_free(type);
    return text;
}

} // namespace

ParsedMessage ParseMessage(const std::string& raw)
{
    static std::once_flag once;
    // GMime must be initialised before its first use; call_once does it once per process, even
    // with several threads parsing.
    std::call_once(once, [] { g_mime_init(); });
    ParsedMessage parsed;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    // When no message can be built the result is returned early, with parsed not set to true and
    // nothing filled in.
    if (!message)
        return parsed;
    parsed.parsed = true;

    InternetAddressList* to = g_mime_message_get_to(message);
    for (int i = 0; to && i < internet_address_list_length(to); ++i) {
        InternetAddress* address = internet_address_list_get_address(to, i);
        const char* name = internet_address_get_name(address);
        // A group address has no mailbox of its own, so a fixed marker stands in its place and the
        // recipient count still matches the header.
        const char* addr = INTERNET_ADDRESS_IS_MAILBOX(address)
            ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
            : "(gruppo)";
        parsed.to.emplace_back(name ? name : "", addr ? addr : "");
    }
    // Only the first sender is kept, and only if it is a mailbox.
    if (InternetAddressList* from = g_mime_message_get_from(message); from && internet_address_list_length(from) > 0) {
        InternetAddress* address = internet_address_list_get_address(from, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            parsed.from = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    }
    if (const char* subject = g_mime_message_get_subject(message))
        parsed.subject = subject;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* value = g_mime_header_get_value(header);
        // Keys are lower case, so look-ups must use lower case too. A header that occurs several
        // times keeps its last value.
        parsed.headers[Lower(g_mime_header_get_name(header))] = value ? value : "";
    }

    GMimeObject* top = g_mime_message_get_mime_part(message);
    parsed.topType = MimeType(top);
    // Only the top level is opened: a single-part message is its own one part, and a multipart
    // nested inside another is not a GMimePart, so the loop below skips it. These pointers are
    // borrowed from the message.
    std::vector<GMimeObject*> parts;
    if (GMIME_IS_MULTIPART(top)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(top)); ++i)
            parts.push_back(g_mime_multipart_get_part(GMIME_MULTIPART(top), i));
    } else {
        parts.push_back(top);
    }
    for (GMimeObject* object : parts) {
        if (!GMIME_IS_PART(object))
            continue;
        GMimePart* part = GMIME_PART(object);
        const char* fileName = g_mime_part_get_filename(part);
        // The first part without a file name becomes the body, and a non-empty bodyType marks it
        // as taken. Given a nameless text/plain, a nameless text/html and a named PDF, the text is
        // the body and the other two are attachments, the HTML one with an empty fileName.
        if (!fileName && parsed.bodyType.empty()) {
            parsed.bodyType = MimeType(object);
            const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
            parsed.bodyCharset = charset ? Lower(charset) : "";
            parsed.body = Decoded(part);
            continue;
        }
        ParsedAttachment attachment;
        attachment.fileName = fileName ? fileName : "";
        attachment.contentType = MimeType(object);
        if (const char* charset = g_mime_object_get_content_type_parameter(object, "charset"))
            attachment.charset = charset;
        attachment.encoding = g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part));
        if (const char* disposition = g_mime_object_get_disposition(object))
            attachment.disposition = Lower(disposition);
        attachment.bytes = Decoded(part);
        parsed.attachments.push_back(std::move(attachment));
    }
    // Releases the message along with the parts, names and header values borrowed from it, so
    // nothing may read them after this.
    g_object_unref(message);
    return parsed;
}

