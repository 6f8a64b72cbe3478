#include "common/Mailbox.h"

#include <QDir>
#include <QFile>

#include <gmime/gmime.h>

#include <mutex>

namespace {

ParsedMessage Parse(const QByteArray& raw)
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });

    ParsedMessage parsed;
    parsed.raw = raw;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return parsed;

    if (InternetAddressList* to = g_mime_message_get_to(message)) {
        char* text = internet_address_list_to_string(to, nullptr, FALSE);
        parsed.to = QString::fromUtf8(text);
        g_free(text);
    }
    parsed.subject = QString::fromUtf8(g_mime_message_get_subject(message));
    GMimeObject* object = GMIME_OBJECT(message);
    parsed.importance = QString::fromUtf8(g_mime_object_get_header(object, "Importance"));
    parsed.xPriority = QString::fromUtf8(g_mime_object_get_header(object, "X-Priority"));

    auto partBytes = [](GMimePart* part) {
        QByteArray bytes;
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        if (!content)
            return bytes;
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(content, out);
        GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        bytes = QByteArray(reinterpret_cast<const char*>(array->data), static_cast<int>(array->len));
        g_object_unref(out);
        return bytes;
    };

    std::vector<GMimeObject*> parts;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (GMIME_IS_PART(top)) {
        parts.push_back(top);
    } else {
        GMimePartIter* iter = g_mime_part_iter_new(top);
        for (bool more = g_mime_part_iter_is_valid(iter); more; more = g_mime_part_iter_next(iter))
            parts.push_back(g_mime_part_iter_get_current(iter));
        g_mime_part_iter_free(iter);
    }

    for (GMimeObject* child : parts) {
        if (!GMIME_IS_PART(child))
            continue;
        GMimePart* part = GMIME_PART(child);
        const char* fileName = g_mime_part_get_filename(part);
        if (fileName) {
            char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(child));
            parsed.attachments.push_back({QString::fromUtf8(fileName), QString::fromUtf8(type), partBytes(part)});
            g_free(type);
        } else if (parsed.body.isEmpty()) {
            parsed.body = QString::fromUtf8(partBytes(part));
        }
    }
    g_object_unref(message);
    return parsed;
}

} // namespace

std::vector<ParsedMessage> ReadFolder(const QString& maildir, const QString& folder)
{
    std::vector<ParsedMessage> messages;
    for (const char* sub : {"cur", "new"}) {
        QDir dir(QDir(maildir).filePath(folder.isEmpty() ? QString(sub) : folder + "/" + sub));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ParsedMessage message = Parse(file.readAll());
            message.fileName = name;
            messages.push_back(std::move(message));
        }
    }
    return messages;
}
