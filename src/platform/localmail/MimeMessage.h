#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Building the RFC 5322 / MIME text of a message with GMime.
namespace localmail {

struct Mailbox {
    std::string name;
    std::string address;
};

// Exactly one mailbox: spaces around it are trimmed; a control character, an
// empty text, a group, a list or an address without local part and domain
// throws mailclient::Error.
Mailbox ParseMailbox(const std::string& text);

struct MessageAttachment {
    std::string fileName; // base name only: a local path never enters the message
    std::string contentType;
    std::shared_ptr<const std::string> bytes;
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

// The whole message, LF line ends, 7-bit clean.
std::string RenderMessage(const MessageContent& content);

// The MIME type for a file name, guessed from its extension.
std::string ContentTypeFor(const std::string& fileName);

} // namespace localmail
