/*
 * Builds a new message with GMime from a MessageContent and writes it to a descriptor.
 * WriteMessage sets the header fields, makes the body with NewTextPart and each attachment with
 * NewFilePart, and leaves the output to WriteObject, which is when the attached files' bytes are
 * encoded.
 */
#include "platform/mime/MimeMessage.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Header.h"
#include "platform/mime/HeaderEncoding.h"
#include "platform/mime/PartWriter.h"

#include <gmime/gmime.h>

#include <unistd.h>

namespace mime {

// Runs when the last shared owner lets go. A part from NewFilePart holds only the descriptor's
// number, so the content must stay alive until WriteMessage returns.
AttachmentFile::~AttachmentFile()
{
    ::close(fd_);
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
    // Values other than high and 0, such as the default 1, write neither field.
    if (content.importance == mailclient::olImportanceHigh) {
        g_mime_object_set_header(top, "Importance", "high", nullptr);
        g_mime_object_set_header(top, "X-Priority", "1", nullptr);
    } else if (content.importance == 0) {
        g_mime_object_set_header(top, "Importance", "low", nullptr);
        g_mime_object_set_header(top, "X-Priority", "5", nullptr);
    }

    glib::GObjectPtr<GMimePart> body = NewTextPart(content.body);
    if (content.attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));
    } else {
        glib::GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        // The body goes first, so that WalkParts takes it as the message's text.
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
        // The multipart keeps its own reference, so the temporary owner may go at once.
        for (const MessageAttachment& attachment : content.attachments)
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(NewFilePart(attachment).get()));
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)> options(
        g_mime_format_options_new(), &g_mime_format_options_free);
    // LF output is also what lets WriteFilePart use its faster path.
    g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_UNIX);
    WriteObject(top, options.get(), fd);
}

} // namespace mime
