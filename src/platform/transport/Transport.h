#pragma once

#include "platform/mime/Outgoing.h"

#include <exception>
#include <string>
#include <vector>

// The two ways a message leaves: an SMTP server (libcurl) or a sendmail command.
namespace transport {

enum class Outcome {
    Sent,    // accepted
    Waiting, // temporary failure: stays in the Outbox
    Refused, // permanent failure: goes to ".Non inviati" with the reply
};

// What became of the message for one recipient.
struct RecipientResult {
    std::string address;
    Outcome outcome = Outcome::Sent;
    std::string reason;        // Italian: the server's reply when it named this recipient (ownReply), else why; "" when sent
    bool ownReply = false;     // the server answered this recipient itself (RCPT), not the whole message
};

struct Attempt {
    std::vector<RecipientResult> recipients; // one per recipient asked for, in order
    bool stopRun = false;                    // the failure holds for every message (server unreachable, TLS, login)
    bool loginRefused = false;               // the server refused the account's user or password
    std::string stopReason;                  // why, when stopRun
    std::string details;                     // the library's own text of a failure, for the details only
};

// The library's own text of a failure (a ServerError's details, Account.h), "" for any other error.
std::string DetailsOf(const std::exception& error);

// The same outcome for every recipient of message.
Attempt Alike(const mime::Outgoing& message, Outcome outcome, const std::string& reason);

// The envelope of a message: each address once, as a server tells them apart
// (the domain without case, the local part as written).
struct Envelope {
    std::vector<std::string> addresses; // the first spelling of each, in order
    std::vector<size_t> slot;           // for each recipient asked for, its place in addresses
};
Envelope MakeEnvelope(const std::vector<std::string>& recipients);

class Transport {
public:
    virtual ~Transport();
    // Sends message to message.recipients (the ones still owed) from sender,
    // each address once; the outcome has one entry per recipient asked for.
    Attempt Send(const std::string& sender, const mime::Outgoing& message);

protected:
    // Sends to message.recipients, no two of them the same address.
    virtual Attempt SendOnce(const std::string& sender, const mime::Outgoing& message) = 0;
};

} // namespace transport
