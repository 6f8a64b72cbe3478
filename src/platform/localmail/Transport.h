#pragma once

#include "platform/mime/Outgoing.h"
#include "platform/localmail/SendAndReceive.h"
#include "platform/localmail/Settings.h"

#include <memory>
#include <string>
#include <vector>

// The two ways a message leaves: an SMTP server (libcurl) or a sendmail command.
namespace localmail {

struct Attempt {
    Outcome outcome = Outcome::Sent;
    std::string reason;   // Italian; for Sent, the recipients the server refused
    bool stopRun = false; // the failure holds for every message (server unreachable, TLS, login)
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual Attempt Send(const std::string& sender, const mime::Outgoing& message) = 0;
};

// Checks the SMTP settings (URL, TLS only to loopback without it); throws
// mailclient::Error saying what to set.
void CheckSmtpSettings(const Settings& settings);

// password is used when smtp-user is set.
std::unique_ptr<Transport> MakeSmtpTransport(const Settings& settings, const std::string& password);

std::unique_ptr<Transport> MakeSendmailTransport(std::vector<std::string> command, int timeoutSeconds);

// Runs a command without a shell with nothing on its stdin and returns the
// first line of its output; throws mailclient::Error (what names it).
std::string FirstOutputLine(const std::vector<std::string>& command, int timeoutSeconds, const std::string& what);

} // namespace localmail
