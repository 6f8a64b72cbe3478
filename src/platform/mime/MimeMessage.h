#pragma once

#include "platform/mime/Addresses.h"
#include "platform/mime/ContentType.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Composing the RFC 5322 / MIME text of a new message with GMime.
namespace mime {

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

} // namespace mime
