#include "platform/mime/MessageReader.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/mime/Header.h"

#include <gmime/gmime.h>

#include <fcntl.h>

#include <algorithm>

namespace mime {
namespace {

glib::GObjectPtr<GMimeMessage> Parse(const std::string& path)
{
    InitGMime();
    // O_NONBLOCK: a FIFO dropped into the folder must not hang the window.
    glib::GObjectPtr<GMimeStream> stream(g_mime_stream_fs_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, nullptr));
    if (!stream)
        return nullptr;
    glib::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return glib::GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

bool IsAttachment(GMimeObject* object)
{
    if (GMIME_IS_MESSAGE_PART(object))
        return true;
    if (!GMIME_IS_PART(object))
        return false;
    GMimePart* part = GMIME_PART(object);
    return g_mime_part_is_attachment(part) || g_mime_part_get_filename(part) != nullptr;
}

std::int64_t WriteTo(GMimeObject* object, GMimeStream* stream)
{
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        return inner ? g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream) : 0;
    }
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    return content ? g_mime_data_wrapper_write_to_stream(content, stream) : 0;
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
    if (!text)
        return {};
    glib::GCharPtr valid(g_utf8_make_valid(text, -1));
    return valid.get();
}

struct Walk {
    std::vector<GMimeObject*> attachments;
    GMimeObject* plain = nullptr;
    GMimeObject* html = nullptr;
};

void Visit(GMimeObject*, GMimeObject* object, gpointer data)
{
    auto& walk = *static_cast<Walk*>(data);
    if (IsAttachment(object)) {
        walk.attachments.push_back(object);
        return;
    }
    if (!GMIME_IS_TEXT_PART(object))
        return;
    const std::string type = MimeType(object);
    if (type == "text/plain" && !walk.plain)
        walk.plain = object;
    else if (type == "text/html" && !walk.html)
        walk.html = object;
}

Walk WalkParts(GMimeMessage* message)
{
    Walk walk;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (!top)
        return walk;
    if (GMIME_IS_MULTIPART(top))
        g_mime_multipart_foreach(GMIME_MULTIPART(top), &Visit, &walk);
    else
        Visit(nullptr, top, &walk);
    return walk;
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

} // namespace

MessageSummary ReadMessage(const std::string& path)
{
    MessageSummary summary;
    glib::GObjectPtr<GMimeMessage> message = Parse(path);
    if (!message)
        return summary;
    summary.parsed = true;
    summary.from = Valid(Addresses(g_mime_message_get_from(message.get())).c_str());
    std::string to = Addresses(g_mime_message_get_to(message.get()));
    const std::string cc = Addresses(g_mime_message_get_cc(message.get()));
    if (!cc.empty())
        to += (to.empty() ? "" : ", ") + cc;
    summary.to = Valid(to.c_str());
    summary.hasRecipients = !Recipients(Fields(message.get())).empty();
    summary.subject = Valid(g_mime_message_get_subject(message.get()));
    summary.refusal = Valid(g_mime_object_get_header(GMIME_OBJECT(message.get()), "X-Posta-Rifiuto"));
    if (GDateTime* date = g_mime_message_get_date(message.get()))
        summary.date = g_date_time_to_unix(date);

    const Walk walk = WalkParts(message.get());
    if (GMimeObject* text = walk.plain ? walk.plain : walk.html) {
        glib::GCharPtr body(g_mime_text_part_get_text(GMIME_TEXT_PART(text)));
        summary.body = Valid(body.get());
        summary.bodyIsHtml = !walk.plain;
    }
    for (GMimeObject* object : walk.attachments) {
        AttachmentInfo info;
        if (GMIME_IS_PART(object))
            info.fileName = Valid(g_mime_part_get_filename(GMIME_PART(object)));
        info.contentType = MimeType(object);
        glib::GObjectPtr<GMimeStream> counter(g_mime_stream_null_new());
        info.size = std::max<std::int64_t>(0, WriteTo(object, counter.get()));
        summary.attachments.push_back(std::move(info));
    }
    return summary;
}

std::string AttachmentBytes(const std::string& path, std::size_t index)
{
    glib::GObjectPtr<GMimeMessage> message = Parse(path);
    if (!message)
        throw mailclient::Error("Impossibile leggere il messaggio " + mailclient::Quoted(path) + ".");
    const Walk walk = WalkParts(message.get());
    if (index >= walk.attachments.size())
        throw mailclient::Error("Il messaggio " + mailclient::Quoted(path) + " non ha l'allegato numero "
                                + std::to_string(index + 1) + ".");
    glib::GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
    if (WriteTo(walk.attachments[index], memory.get()) < 0)
        throw mailclient::Error("Impossibile decodificare l'allegato numero " + std::to_string(index + 1)
                                + " del messaggio " + mailclient::Quoted(path) + ".");
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

} // namespace mime
