#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Building the RFC 5322 / MIME text of a message with GMime.
namespace mime {

struct Mailbox {
    std::string name;
    std::string address;
};

// Exactly one mailbox: spaces around it are trimmed; a control character, an
// empty text, a group, a list or an address without local part and domain
// throws mailclient::Error.
Mailbox ParseMailbox(const std::string& text);

// Mailboxes separated by commas (or semicolons) outside quotes and angle
// brackets, each as ParseMailbox reads it; blank items are skipped.
std::vector<Mailbox> ParseMailboxList(const std::string& text);

// An open file that a message carries; read from its start each time the
// message is written, so the bytes never sit whole in memory.
class AttachmentFile {
public:
    explicit AttachmentFile(int fd) : fd_(fd) {}
    ~AttachmentFile();
    AttachmentFile(const AttachmentFile&) = delete;
    AttachmentFile& operator=(const AttachmentFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

struct MessageAttachment {
    std::string fileName; // base name only: a local path never enters the message
    std::string contentType;
    std::shared_ptr<const AttachmentFile> file;
};

struct MessageContent {
    std::optional<Mailbox> from;
    std::vector<Mailbox> to;
    std::string subject;
    std::string body;
    int importance = 1;
    std::string messageId;
    std::vector<MessageAttachment> attachments;
};

// A new Message-ID (without angle brackets) in the given domain.
std::string NewMessageId(const std::string& domain);

// Writes the whole message into fd (LF line ends, 7-bit clean), reading each
// attachment through and base64 encoding it on the way. Throws
// mailclient::Error holding only the reason when it cannot be written.
void WriteMessage(const MessageContent& content, int fd);

// A draft as its editor shows it: addresses as a reader writes them, the
// subject and the text decoded. Throws mailclient::Error when it cannot be read.
struct DraftText {
    std::string to;
    std::string cc;
    std::string subject;
    std::string text;
    bool htmlOnly = false; // the text is HTML: it is shown, and kept unless replaced
};
DraftText ReadDraft(const std::string& path);

// What the user changed in a draft; what is not set stays as it was.
struct DraftChanges {
    std::optional<std::vector<Mailbox>> to;
    std::optional<std::vector<Mailbox>> cc;
    std::optional<std::string> subject;
    std::optional<std::string> text;
    std::vector<std::size_t> removed; // attachments by their number in MessageSummary::attachments
    std::vector<MessageAttachment> added;
};

// Writes the draft at path with the changes into fd. Every header field and
// part the changes do not touch is written as it was, byte for byte: the
// Message-ID and the Date stay. fd is read back (it must be open for
// reading too): a header the sender would refuse, a line that is not one
// field, or a lost Message-ID throws. Throws mailclient::Error.
void WriteEditedDraft(const std::string& path, const DraftChanges& changes, int fd);

// The MIME type for a file name, guessed from its extension.
std::string ContentTypeFor(const std::string& fileName);

} // namespace mime
