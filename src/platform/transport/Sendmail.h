#pragma once

#include "platform/transport/Transport.h"

#include <memory>
#include <string>
#include <vector>

// Sending through a sendmail command, and the other commands the settings name.
namespace transport {

// Throws mailclient::Error when the command would read its recipients from
// the message (ReadsRecipients), with the reason.
std::unique_ptr<Transport> MakeSendmailTransport(std::vector<std::string> command, int timeoutSeconds);

// The word of a command (its program first) that makes it read the recipients
// from the message: -t alone or in a cluster of short options, or
// --read-recipients however abbreviated; "" when none does.
std::string ReadsRecipients(const std::vector<std::string>& command);

// Runs a command without a shell with nothing on its stdin and returns the
// first line of its output, at most 4 KiB long; a command that writes more
// than 64 KiB, runs past timeoutSeconds or fails is stopped, and
// mailclient::Error says which (what names the command).
std::string FirstOutputLine(const std::vector<std::string>& command, int timeoutSeconds, const std::string& what);

} // namespace transport
