#pragma once

#include "platform/mime/Outgoing.h"

#include <string>

// The two ways a message leaves: an SMTP server (libcurl) or a sendmail command.
namespace transport {

enum class Outcome {
    Sent,    // accepted (by every recipient or some of them)
    Waiting, // temporary failure: stays in the Outbox
    Refused, // permanent failure: moved to ".Non inviati" with the reply
};

struct Attempt {
    Outcome outcome = Outcome::Sent;
    std::string reason;   // Italian; for Sent, the recipients the server refused
    bool stopRun = false; // the failure holds for every message (server unreachable, TLS, login)
};

class Transport {
public:
    virtual ~Transport();
    virtual Attempt Send(const std::string& sender, const mime::Outgoing& message) = 0;
};

} // namespace transport
