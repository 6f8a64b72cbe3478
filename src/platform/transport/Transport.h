#pragma once

#include "platform/mime/Outgoing.h"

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
};

// The same outcome for every recipient of message.
Attempt Alike(const mime::Outgoing& message, Outcome outcome, const std::string& reason);

class Transport {
public:
    virtual ~Transport();
    // Sends message to message.recipients (the ones still owed) from sender.
    virtual Attempt Send(const std::string& sender, const mime::Outgoing& message) = 0;
};

} // namespace transport
