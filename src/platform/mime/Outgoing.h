#pragma once

#include <string>
#include <vector>

// A message of the Outbox as it leaves: the stored text with From added when
// it has none, its Date the time of submission, and without Bcc (nor the
// record of an earlier refusal).
namespace mime {

struct Outgoing {
    std::string bytes;                   // what is sent and kept in Sent, line ends as stored
    int bodyFile = -1;                   // when set, the message goes on after bytes with this file's bytes
    long long bodyFrom = 0;              // from this offset to its end (not owned; read, never loaded whole)
    std::vector<std::string> recipients; // the To, Cc and Bcc addresses, as Recipients decides them
    std::string subject;                 // decoded, UTF-8
    std::string addedFrom;               // the From value added at submission, "" when it had one
    std::string fault;                   // why the header cannot be read for sure ("" when it can): not to be sent
};

// The header that records why the server refused a message in ".Non inviati".
inline constexpr const char* RefusalHeader = "X-Posta-Rifiuto";

// The From header value (encoded) and the envelope address for the "from"
// setting; throws mailclient::Error when it is not one valid address.
struct Sender {
    std::string header;
    std::string address;
};
Sender ParseSender(const std::string& fromSetting);

// The Date header value for a message submitted now.
std::string SubmissionDate();

// fromHeader is used only when the stored message has no From; date, when
// given, is the message's Date (set at submission, as mail clients do).
Outgoing Prepare(const std::string& stored, const std::string& fromHeader, const std::string& date = "");

// The stored message with a header field added at the top (the value is encoded as needed).
std::string WithHeader(const std::string& stored, const std::string& name, const std::string& value);
// That field alone, folded, with the line ends of the stored message (its header is enough).
std::string HeaderLine(const std::string& stored, const std::string& name, const std::string& value);

// The stored message's header has a field of this name.
bool HasHeader(const std::string& stored, const std::string& name);

// The message's Message-ID without its angle brackets; "" when it has none.
std::string MessageId(const std::string& stored);

// Every line ending in CR LF, as SMTP carries it.
std::string WithCrLf(const std::string& bytes);

} // namespace mime
