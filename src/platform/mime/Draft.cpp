/*
 * Reads a draft into the plain fields an editor shows, and writes it again with the user's changes
 * applied to the parsed GMime tree. An edit goes through the tree in a fixed order: addresses,
 * subject, text, attachments taken away, attachments added. The result is then written out and its
 * header read back from the file, to be checked as text and compared with the Message-ID the draft
 * had before. A failed check throws after fd has been written, so the caller must not keep that
 * file.
 */
#include "platform/mime/Draft.h"

#include "platform/glib/Owners.h"
#include "platform/glib/SystemError.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mime/Header.h"
#include "platform/mime/HeaderEncoding.h"
#include "platform/mime/Outgoing.h"
#include "platform/mime/PartWriter.h"
#include "platform/mime/Parts.h"
#include "platform/mime/Utf8.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace mime {
namespace {

// The start of the file at fd up to the end of its header (or 16 MiB of it),
// read from the beginning whatever the fd's offset.
std::string HeaderOf(int fd)
{
    std::string head;
    char buffer[16 * 1024];
    while (head.size() < 16 * 1024 * 1024) {
        // pread takes its offset from what has been gathered so far, so a short or interrupted
        // read resumes at the right byte and the fd's own position does not move.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(head.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw glib::SystemError("Impossibile rileggere la bozza scritta", errno);
        if (got == 0)
            break;
        // The blank line may straddle two reads, so the search starts two bytes back: "\n\r" can
        // end one read and "\n" begin the next. The whole buffer is kept, so the result may run on
        // into the body.
        const size_t from = head.size() < 2 ? 0 : head.size() - 2;
        head.append(buffer, static_cast<size_t>(got));
        if (head.find("\n\n", from) != std::string::npos || head.find("\n\r\n", from) != std::string::npos
            || head.starts_with("\n") || head.starts_with("\r\n"))
            break;
    }
    return head;
}

void SetAddresses(GMimeMessage* message, GMimeAddressType type, const char* header, const std::vector<Mailbox>& mailboxes)
{
    // An empty list drops the field altogether rather than leaving one without addresses.
    if (mailboxes.empty()) {
        g_mime_object_remove_header(GMIME_OBJECT(message), header);
        return;
    }
    // The list belongs to the message: it is emptied and refilled in place, and must not be
    // released here.
    InternetAddressList* list = g_mime_message_get_addresses(message, type);
    internet_address_list_clear(list);
    for (const Mailbox& mailbox : mailboxes)
        AddMailbox(list, mailbox);
}

// The new text takes the place of the plain text (or of an HTML-only text at
// the top), else it goes first.
void ReplaceText(GMimeMessage* message, const std::string& text)
{
    const PartWalk walk = WalkParts(message);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    glib::GObjectPtr<GMimePart> body = NewTextPart(text);
    GMimeObject* old = walk.plain ? walk.plain : walk.html;
    GMimeObject* parent = walk.plain ? walk.plainParent : nullptr;
    // Replacing at the same index keeps the order of the neighbouring parts. GMime hands back the
    // old part with its reference, which replaced releases.
    if (old && parent && GMIME_IS_MULTIPART(parent)) {
        const int at = g_mime_multipart_index_of(GMIME_MULTIPART(parent), old);
        glib::GObjectPtr<GMimeObject> replaced(g_mime_multipart_replace(GMIME_MULTIPART(parent), at, GMIME_OBJECT(body.get())));
    } else if (old == top || !top) {
        // Reached when the text is the whole message, or when the message has no part at all.
        g_mime_message_set_mime_part(message, GMIME_OBJECT(body.get()));
    } else if (GMIME_IS_MULTIPART(top)) {
        g_mime_multipart_insert(GMIME_MULTIPART(top), 0, GMIME_OBJECT(body.get()));
    } else {
        // The message is one part that is not its text, such as a lone PDF: it becomes the second
        // part of a new multipart/mixed, after the text.
        glib::GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
        // The multipart must take its reference to top before the message is given the multipart,
        // because the message then lets go of its own.
        g_mime_multipart_add(mixed.get(), top);
        g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed.get()));
    }
}

// Attachments by their number as the reader lists them.
void RemoveAttachments(GMimeMessage* message, std::vector<std::size_t> removed)
{
    // The tree is walked once, before anything is removed, so the numbers do not shift: removing 0
    // and 2 takes the first and third attachments as first listed.
    const PartWalk walk = WalkParts(message);
    // A number given twice must count once, or the second round would use a part already taken
    // out: 2, 0, 2 becomes 0, 2.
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
            glib::GObjectPtr<GMimePart> empty = EmptyTextPart();
            g_mime_message_set_mime_part(message, GMIME_OBJECT(empty.get()));
        }
    }
}

// Added at the end of the top multipart/mixed, which wraps the message when it has none.
void AddAttachments(GMimeMessage* message, const std::vector<MessageAttachment>& added)
{
    if (added.empty())
        return;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    GMimeMultipart* mixed = nullptr;
    glib::GObjectPtr<GMimeMultipart> wrapper;
    // Another kind of multipart is wrapped, not extended: a file added to a multipart/alternative
    // would read as one more version of the text.
    if (top && GMIME_IS_MULTIPART(top)
        && g_ascii_strcasecmp(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(top)), "mixed") == 0) {
        mixed = GMIME_MULTIPART(top);
    } else {
        wrapper.reset(g_mime_multipart_new_with_subtype("mixed"));
        if (top)
            g_mime_multipart_add(wrapper.get(), top);
        g_mime_message_set_mime_part(message, GMIME_OBJECT(wrapper.get()));
        mixed = wrapper.get();
    }
    // The multipart takes its own reference, so the temporary part may go at the end of the
    // statement.
    for (const MessageAttachment& attachment : added)
        g_mime_multipart_add(mixed, GMIME_OBJECT(NewFilePart(attachment).get()));
}

} // namespace

DraftText ReadDraft(int fd)
{
    glib::GObjectPtr<GMimeMessage> message = ParseFd(fd);
    if (!message)
        throw mailclient::Error("Il messaggio non si legge.");
    auto addresses = [&](GMimeAddressType type) {
        InternetAddressList* list = g_mime_message_get_addresses(message.get(), type);
        if (!list || internet_address_list_length(list) == 0)
            return std::string();
        // FALSE asks for the names as readable text, not as encoded words.
        glib::GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
        return ValidUtf8(text ? text.get() : "");
    };
    DraftText draft;
    draft.to = addresses(GMIME_ADDRESS_TYPE_TO);
    draft.cc = addresses(GMIME_ADDRESS_TYPE_CC);
    const char* subject = g_mime_message_get_subject(message.get());
    draft.subject = ValidUtf8(subject ? subject : "");
    const PartWalk walk = WalkParts(message.get());
    // Plain text wins over HTML. With neither, text stays empty and htmlOnly false.
    if (GMimeObject* text = walk.plain ? walk.plain : walk.html) {
        glib::GCharPtr decoded(g_mime_text_part_get_text(GMIME_TEXT_PART(text)));
        draft.text = ValidUtf8(decoded ? decoded.get() : "");
        draft.htmlOnly = !walk.plain;
    }
    return draft;
}

void WriteEditedDraft(int draftFd, const DraftChanges& changes, int fd)
{
    glib::GObjectPtr<GMimeMessage> message = ParseFd(draftFd);
    if (!message)
        throw mailclient::Error("Il messaggio non si legge.");
    // Taken from the stored bytes before any edit, to be compared with what is written.
    const std::string messageId = MessageId(HeaderOf(draftFd));
    // A field that is set but holds an empty list is still a change: it removes the header,
    // whereas an unset one leaves it alone.
    if (changes.to)
        SetAddresses(message.get(), GMIME_ADDRESS_TYPE_TO, "To", *changes.to);
    if (changes.cc)
        SetAddresses(message.get(), GMIME_ADDRESS_TYPE_CC, "Cc", *changes.cc);
    if (changes.subject)
        SetSubject(message.get(), *changes.subject);
    if (changes.text)
        ReplaceText(message.get(), *changes.text);
    // Removal comes before adding, so the numbers are checked against the draft's own attachments:
    // in a draft with two, number 2 throws and cannot reach a file just added.
    RemoveAttachments(message.get(), changes.removed);
    AddAttachments(message.get(), changes.added);

    WriteObject(GMIME_OBJECT(message.get()), nullptr, fd);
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

} // namespace mime
